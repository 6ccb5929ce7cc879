#ifndef KORVOHDR_HDR_CUDA_LAUNCH_H
#define KORVOHDR_HDR_CUDA_LAUNCH_H

// Launches of the kernels of the module `hdr` (hdr.cu), for the CUDA runtime
// backend. Each returns the launch's cudaError_t as an int: anything but 0
// means that the kernel did not run.

#include "core/gpu/gpu_runtime.h"

namespace hdrcuda {

int launchSimpleHDRKerneluchar(GpuDim3 grid, GpuDim3 block, void* dResult, void* dSrc,
                               const void* weights, int width, int height, int pitch, int picNum);
int launchSimpleHDRKernelushort(GpuDim3 grid, GpuDim3 block, void* dResult, void* dSrc,
                                int width, int height, int pitch, int picNum);
int launchSetTresholdKernel(GpuDim3 grid, GpuDim3 block, const void* img, void* imgTreshold,
                            void* imgMask, int treshold, int noise, int width, int height,
                            int pitch);
int launchScanXORKernel(GpuDim3 grid, GpuDim3 block, void* imgXor, const void* trImg1,
                        const void* mskImg1, GpuTexture texMask2, GpuTexture texTreshold2, int dx,
                        int dy, int width, int height, int pitch);
int launchCountDifferencesKernel(GpuDim3 grid, GpuDim3 block, const void* imgXor, void* count,
                                 int width, int height, int pitch);

} // namespace hdrcuda

#endif // KORVOHDR_HDR_CUDA_LAUNCH_H
