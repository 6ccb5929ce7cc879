#ifndef KORVOHDR_GPU_RUNTIME_CUDA_H
#define KORVOHDR_GPU_RUNTIME_CUDA_H

#include "core/gpu/gpu_runtime.h"

#include <memory>

// The real CUDA runtime (statically linked), or null in a build without CUDA.
std::unique_ptr<GpuRuntime> createCudaRuntime();

#endif // KORVOHDR_GPU_RUNTIME_CUDA_H
