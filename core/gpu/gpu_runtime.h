#ifndef KORVOHDR_GPU_RUNTIME_H
#define KORVOHDR_GPU_RUNTIME_H

// The part of the CUDA runtime that the GPU paths use, as one small interface
// with two implementations: the real runtime ("cuda") and a CPU emulation of
// it ("emulated") that runs the same kernel bodies. Every call returns a
// status, so that each failure is seen and answered.

#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

// CUDA's status codes, numbered as cudaError_t numbers them; 0 is success.
using GpuStatus = int;
enum : GpuStatus {
    GpuSuccess = 0,
    GpuErrorInvalidValue = 1,
    GpuErrorMemoryAllocation = 2,
    GpuErrorInvalidConfiguration = 9,
    GpuErrorInvalidPitchValue = 12,
    GpuErrorInsufficientDriver = 35,
    GpuErrorNoDevice = 100,
    GpuErrorInvalidDevice = 101,
    GpuErrorInvalidResourceHandle = 400,
    GpuErrorIllegalAddress = 700,
    GpuErrorLaunchOutOfResources = 701,
};

enum class GpuCopyKind { HostToDevice, DeviceToHost };

struct GpuDim3
{
    unsigned x = 1, y = 1, z = 1;
};

// A texture object: one channel of unsigned 8-bit texels over a pitched device
// buffer, read as elements, point filtering, clamp addressing, unnormalised
// coordinates. 0 is no texture.
using GpuTexture = unsigned long long;

// What the probe reads of a device.
struct GpuDeviceProperties
{
    QString name;
    std::uint64_t totalGlobalMem = 0;
    int major = 0;
    int minor = 0;
};

class GpuRuntime
{
public:
    virtual ~GpuRuntime();

    // "cuda" or "emulated"; "none" when no GPU backend is available.
    virtual const char* name() const = 0;
    virtual QString errorString(GpuStatus status) const = 0;

    // Whether the NVIDIA driver library is installed; loads nothing for long.
    virtual bool driverPresent() = 0;
    virtual GpuStatus getDeviceCount(int* count) = 0;
    virtual GpuStatus getDeviceProperties(GpuDeviceProperties* properties, int device) = 0;

    virtual GpuStatus mallocPitch(void** devicePtr, std::size_t* pitch, std::size_t widthBytes,
                                  std::size_t height) = 0;
    virtual GpuStatus mallocDevice(void** devicePtr, std::size_t bytes) = 0;
    virtual GpuStatus freeDevice(void* devicePtr) = 0;
    virtual GpuStatus mallocHost(void** hostPtr, std::size_t bytes) = 0;
    virtual GpuStatus freeHost(void* hostPtr) = 0;
    // Synchronous; a device-to-host copy follows every kernel launched before it.
    virtual GpuStatus memcpy2D(void* dst, std::size_t dstPitch, const void* src,
                               std::size_t srcPitch, std::size_t widthBytes, std::size_t height,
                               GpuCopyKind kind) = 0;
    virtual GpuStatus memcpy1D(void* dst, const void* src, std::size_t bytes, GpuCopyKind kind) = 0;
    // Sets `height` rows of `widthBytes` device bytes, `pitch` apart, to `value`.
    virtual GpuStatus memset2D(void* devicePtr, std::size_t pitch, int value,
                               std::size_t widthBytes, std::size_t height) = 0;
    virtual GpuStatus createTexture8(GpuTexture* texture, const void* devicePtr, int width,
                                     int height, std::size_t pitch) = 0;
    virtual GpuStatus destroyTexture(GpuTexture texture) = 0;

    // Kernel launches of the module `hdr`, default stream, no dynamic shared
    // memory. A failed status means that the kernel did not run.
    // `weights`: the merge's weight table (kHdrWeightTableSize floats) on the device.
    virtual GpuStatus launchSimpleHDRKerneluchar(GpuDim3 grid, GpuDim3 block, void* dResult,
                                                 void* dSrc, const void* weights, int width,
                                                 int height, int pitch, int picNum) = 0;
    virtual GpuStatus launchSimpleHDRKernelushort(GpuDim3 grid, GpuDim3 block, void* dResult,
                                                  void* dSrc, int width, int height, int pitch,
                                                  int picNum) = 0;
    virtual GpuStatus launchSetTresholdKernel(GpuDim3 grid, GpuDim3 block, const void* img,
                                              void* imgTreshold, void* imgMask, int treshold,
                                              int noise, int width, int height, int pitch) = 0;
    virtual GpuStatus launchScanXORKernel(GpuDim3 grid, GpuDim3 block, void* imgXor,
                                          const void* trImg1, const void* mskImg1,
                                          GpuTexture texMask2, GpuTexture texTreshold2, int dx,
                                          int dy, int width, int height, int pitch) = 0;
    virtual GpuStatus launchCountDifferencesKernel(GpuDim3 grid, GpuDim3 block,
                                                   const void* imgXor, void* count, int width,
                                                   int height, int pitch) = 0;
};

// The runtime chosen for this process by KORVOHDR_GPU_BACKEND: "cuda" (the
// default of a build with CUDA) or "emulated". Chosen on the first call; a
// backend that is not available answers as a machine without the driver does.
GpuRuntime& gpuRuntime();

#endif // KORVOHDR_GPU_RUNTIME_H
