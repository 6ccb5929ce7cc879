#!/usr/bin/env bash
# Installs clang with its sanitizer and libFuzzer runtimes and the symbolizer
# (Debian 12: clang 14), when missing. Sourced by the sanitizer and fuzz scripts.
clang_packages=(clang libclang-rt-dev llvm)
clang_missing=()
for p in "${clang_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || clang_missing+=("$p")
done
if [ ${#clang_missing[@]} -gt 0 ]; then
  echo "Installing: ${clang_missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${clang_missing[@]}"
fi
export CC=clang CXX=clang++
# The symbolizer turns the sanitizers' addresses into file and line.
for s in llvm-symbolizer /usr/lib/llvm-*/bin/llvm-symbolizer; do
  if command -v "$s" >/dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"
    break
  fi
done
