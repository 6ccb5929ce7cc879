#!/usr/bin/env bash
# Installs clang with its sanitizer and libFuzzer runtimes and the symbolizer
# (Debian 12: clang 14), when missing. Sourced by the sanitizer and fuzz scripts.
source "$(dirname "${BASH_SOURCE[0]}")/apt_install.sh"
install_missing clang libclang-rt-dev llvm
export CC=clang CXX=clang++
# The symbolizer turns the sanitizers' addresses into file and line.
for s in llvm-symbolizer /usr/lib/llvm-*/bin/llvm-symbolizer; do
  if command -v "$s" >/dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"
    break
  fi
done
