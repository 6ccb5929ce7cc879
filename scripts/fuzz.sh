#!/usr/bin/env bash
# Fuzzes every libFuzzer target for a bounded time, under AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from its seed corpus in fuzz/corpus.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60, every target)
#
# Shares build-asan/ with scripts/sanitize.sh address. New inputs go to a
# scratch corpus, never into the repository; an input that fails is kept in
# build-asan/fuzz-findings/ and fails the run: add it to
# fuzz/regressions/<target>/ once mended, so CTest replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(cd fuzz/corpus && ls))
fi

KORVOHDR_PACKAGES_ONLY=1 bash scripts/setup.sh
source scripts/install_clang.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVOHDR_WITH_CUDA=OFF -DKORVOHDR_BUILD_BENCH=OFF "${launcher[@]}" \
  -DKORVOHDR_SANITIZE=address -DKORVOHDR_FUZZ=ON >/dev/null
cmake --build build-asan --parallel "$(nproc)" --target "${targets[@]}"

# As fuzz/CMakeLists.txt explains: large single requests fail as they would
# in production; memory really used is capped.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
findings="$PWD/build-asan/fuzz-findings"
mkdir -p "$findings"
# One fuzzer per core, each a single job: the targets share the machine.
fuzz_one() {
  local target="$1" scratch
  scratch="$(mktemp -d)"
  if ! build-asan/fuzz/"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=65536 \
       -artifact_prefix="$findings/$target-" -print_final_stats=1 \
       "$scratch" "$PWD/fuzz/corpus/$target" 2>"$findings/$target.log"; then
    echo "$target FAILED; the input is in $findings, the report:"
    tail -n 60 "$findings/$target.log"
    rm -rf "$scratch"
    return 1
  fi
  echo "== $target: ${seconds}s, nothing found"
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$findings/$target.log" || true
  rm -rf "$scratch"
}
status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
