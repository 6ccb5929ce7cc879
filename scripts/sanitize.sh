#!/usr/bin/env bash
# Builds KorvoHDR with sanitizers (clang, CUDA off) and runs the tests under them.
#
#   scripts/sanitize.sh address   AddressSanitizer with UndefinedBehaviorSanitizer:
#                                 the library, the programs and the whole test suite
#                                 (build-asan/, which the fuzz targets share)
#   scripts/sanitize.sh thread    ThreadSanitizer: the tests where threads meet,
#                                 merges, merge threads, row loops, GPU emulation
#                                 (build-tsan/)
#
# The first finding fails the run. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-address}"
shift || true
KORVOHDR_PACKAGES_ONLY=1 bash scripts/setup.sh
source scripts/install_clang.sh

jobs="$(nproc)"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVOHDR_WITH_CUDA=OFF -DKORVOHDR_BUILD_BENCH=OFF "${launcher[@]}" "${@:2}"
}

case "$mode" in
  address)
    # The real photographs are left to the plain build (their tests skip
    # here): full-size decodes and merges under the sanitizers would take
    # most of CI's time, and the generated fixtures take the same paths.
    configure build-asan -DKORVOHDR_SANITIZE=address -DKORVOHDR_FUZZ=ON \
      -DKORVOHDR_BRACKETS_DIR="$PWD/build-asan/real-brackets-left-to-the-plain-build"
    cmake --build build-asan --parallel "$jobs"
    export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # Tools are never deleted and their libraries never unloaded: by design.
    export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
    # The install check is left to the plain build: here it would only build
    # korvohdr and its benchmark from source a second time, under the sanitizers.
    ctest --test-dir build-asan --output-on-failure --parallel "$jobs" -E '^install_consumer$' "$@"
    ;;
  thread)
    configure build-tsan -DKORVOHDR_SANITIZE=thread
    # The alignment tests are left out: their large searches run past
    # QtTest's time limit under ThreadSanitizer, and the merges here align on
    # every thread too.
    wanted=(tst_merge tst_merge_thread tst_concurrent_merges tst_parallel_rows
            tst_gpumerge tst_gpualign tst_merge_equivalence tst_bracket_grouping)
    # A test renamed or gone is named, not fatal.
    known="$(ninja -C build-tsan -t targets all 2>/dev/null | sed 's/:.*//')"
    tests=()
    for t in "${wanted[@]}"; do
      if grep -qx "$t" <<<"$known"; then tests+=("$t"); else echo "ThreadSanitizer: no test $t here"; fi
    done
    cmake --build build-tsan --parallel "$jobs" --target "${tests[@]}" korvohdr
    # Memory that Qt's own threads (image conversions, its thread pools) free
    # or copy inside Qt is not ours to check: without its synchronisation in
    # view, every such access would be a report to match and suppress.
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$PWD/scripts/sanitizers/tsan.supp"
    # The command's own pipelines (exposures decoded side by side, the batch
    # of brackets) run here directly: ThreadSanitizer's runtime cannot follow
    # a test that starts the program as a child process.
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    korvohdr=build-tsan/bin/korvohdr
    $korvohdr generate --size 320x240 --count 3 --seed 1 -o "$work/shoot/a" >/dev/null
    $korvohdr generate --size 320x240 --count 3 --seed 2 -o "$work/shoot/b" >/dev/null
    $korvohdr merge --align -o "$work/merged.jpg" "$work"/shoot/a/exposure_*.png >/dev/null
    $korvohdr batch --align --count 3 -o "$work/batch" "$work/shoot/a" "$work/shoot/b" >/dev/null
    echo "korvohdr merge and batch: no report from ThreadSanitizer"
    regex="^($(IFS='|'; echo "${tests[*]}"))$"
    ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" -R "$regex" "$@"
    ;;
  *)
    echo "usage: $0 address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac
