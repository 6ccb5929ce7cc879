#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (when missing), then configures and
# builds KorvoHDR into build/: everything, or the targets given as arguments.
# Safe to run again: it only does what is left to do.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
          qt6-image-formats-plugins libgl-dev fonts-dejavu-core
          libexiv2-dev libturbojpeg0-dev libjpeg62-turbo-dev libjpeg-turbo-progs
          zlib1g-dev libpng-dev libtiff-dev libdeflate-dev libraw-dev)
source "$(dirname "$0")/apt_install.sh"
install_missing "${packages[@]}"

# The sanitizer and fuzz builds need the packages and build on their own.
if [ -n "${KORVOHDR_PACKAGES_ONLY:-}" ]; then exit 0; fi

# nvcc lives outside PATH in the CUDA toolkit's default place; the CUDA backend
# is built when it is there.
cuda_args=()
if ! command -v nvcc >/dev/null 2>&1 && [ -x /usr/local/cuda/bin/nvcc ]; then
  cuda_args+=(-DCMAKE_CUDA_COMPILER=/usr/local/cuda/bin/nvcc)
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${cuda_args[@]}" ${KORVOHDR_CMAKE_ARGS:-}
# Targets named on the command line are built alone (the demo asks for
# korvohdr, which brings the library); none builds everything.
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"
