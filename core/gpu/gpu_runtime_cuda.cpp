/*
 * Backs the GpuRuntime interface with the CUDA runtime API. Each method forwards to the matching
 * cuda call and returns its cudaError_t as a GpuStatus, which uses the same numbering. Kernel
 * launches go to the hdrcuda launch functions. createCudaRuntime hands out a new CudaRuntime,
 * which holds no state of its own.
 */
#include "core/gpu/gpu_runtime_cuda.h"

#include "core/gpu/hdr_cuda_launch.h"

#include <cuda_runtime_api.h>

#include <dlfcn.h>

namespace {

// Only the two copy directions of the interface are mapped; any kind other than HostToDevice
// becomes device-to-host.
cudaMemcpyKind toCudaKind(GpuCopyKind kind)
{
    return kind == GpuCopyKind::HostToDevice ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost;
}

class CudaRuntime final : public GpuRuntime
{
public:
    const char* name() const override { return "cuda"; }

    QString errorString(GpuStatus status) const override
    {
        // The status is cast back to cudaError_t, so the text is the runtime's own for that code.
        return QString::fromLatin1(cudaGetErrorString(cudaError_t(status)));
    }

    // The runtime itself would only say that the driver is too old; loading the
    // driver library tells apart a machine that has none.
    bool driverPresent() override
    {
        // RTLD_LAZY resolves no symbols up front, and the handle is closed again at once; only
        // whether the library opens matters.
        void* driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (driver == nullptr)
            return false;
        dlclose(driver);
        return true;
    }

    GpuStatus getDeviceCount(int* count) override { return cudaGetDeviceCount(count); }

    GpuStatus getDeviceProperties(GpuDeviceProperties* properties, int device) override
    {
        cudaDeviceProp prop{};
        const cudaError_t status = cudaGetDeviceProperties(&prop, device);
        // On failure *properties is left untouched; probeGpu resets it to a zero record itself.
        if (status != cudaSuccess)
            return status;
        // The runtime gives the device name as a C string, read here as local 8-bit text.
        properties->name = QString::fromLocal8Bit(prop.name);
        properties->totalGlobalMem = prop.totalGlobalMem;
        properties->major = prop.major;
        properties->minor = prop.minor;
        return cudaSuccess;
    }

    GpuStatus mallocPitch(void** devicePtr, std::size_t* pitch, std::size_t widthBytes,
                          std::size_t height) override
    {
        // cudaMallocPitch picks the pitch, which can be larger than widthBytes; callers must step
        // rows by the returned pitch, not by the width.
        return cudaMallocPitch(devicePtr, pitch, widthBytes, height);
    }

    GpuStatus mallocDevice(void** devicePtr, std::size_t bytes) override
    {
        return cudaMalloc(devicePtr, bytes);
    }

    GpuStatus freeDevice(void* devicePtr) override { return cudaFree(devicePtr); }

    GpuStatus mallocHost(void** hostPtr, std::size_t bytes) override
    {
        // cudaMallocHost returns page-locked host memory, which must go back through freeHost
        // (cudaFreeHost), not free().
        return cudaMallocHost(hostPtr, bytes);
    }

    GpuStatus freeHost(void* hostPtr) override { return cudaFreeHost(hostPtr); }

    GpuStatus memcpy2D(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch,
                       std::size_t widthBytes, std::size_t height, GpuCopyKind kind) override
    {
        return cudaMemcpy2D(dst, dstPitch, src, srcPitch, widthBytes, height, toCudaKind(kind));
    }

    GpuStatus memcpy1D(void* dst, const void* src, std::size_t bytes, GpuCopyKind kind) override
    {
        return cudaMemcpy(dst, src, bytes, toCudaKind(kind));
    }

    GpuStatus memset2D(void* devicePtr, std::size_t pitch, int value, std::size_t widthBytes,
                       std::size_t height) override
    {
        // cudaMemset2D sets bytes, so only the low byte of value lands in memory.
        return cudaMemset2D(devicePtr, pitch, value, widthBytes, height);
    }

    GpuStatus createTexture8(GpuTexture* texture, const void* devicePtr, int width, int height,
                             std::size_t pitch) override
    {
        cudaResourceDesc resource{};
        // A pitch-2D resource makes the texture read the existing device buffer in place, with no
        // copy; with one 8-bit channel, width in texels equals width in bytes.
        resource.resType = cudaResourceTypePitch2D;
        resource.res.pitch2D.devPtr = const_cast<void*>(devicePtr);
        resource.res.pitch2D.desc = cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned);
        resource.res.pitch2D.width = std::size_t(width);
        resource.res.pitch2D.height = std::size_t(height);
        resource.res.pitch2D.pitchInBytes = pitch;
        cudaTextureDesc sampling{};
        sampling.addressMode[0] = cudaAddressModeClamp;
        sampling.addressMode[1] = cudaAddressModeClamp;
        sampling.filterMode = cudaFilterModePoint;
        sampling.readMode = cudaReadModeElementType;
        // With unnormalised coordinates a kernel addresses texel (x, y) directly, and clamp
        // addressing repeats edge texels for reads outside the image.
        sampling.normalizedCoords = 0;
        cudaTextureObject_t object = 0;
        // On failure the stored handle is 0, which TextureObject::release treats as nothing to
        // destroy.
        const cudaError_t status = cudaCreateTextureObject(&object, &resource, &sampling, nullptr);
        *texture = status == cudaSuccess ? GpuTexture(object) : 0;
        return status;
    }

    GpuStatus destroyTexture(GpuTexture texture) override
    {
        // The handle goes back to cudaTextureObject_t unchanged; GpuTexture is the same 64-bit
        // unsigned type.
        return cudaDestroyTextureObject(cudaTextureObject_t(texture));
    }

    GpuStatus launchSimpleHDRKerneluchar(GpuDim3 grid, GpuDim3 block, void* dResult, void* dSrc,
                                         const void* weights, int width, int height, int pitch,
                                         int picNum) override
    {
        // Each launch passes its arguments through unchanged and does no shape or range check
        // here; the status is whatever the hdrcuda launcher returns.
        return hdrcuda::launchSimpleHDRKerneluchar(grid, block, dResult, dSrc, weights, width,
                                                   height, pitch, picNum);
    }

    GpuStatus launchSimpleHDRKernelushort(GpuDim3 grid, GpuDim3 block, void* dResult, void* dSrc,
                                          int width, int height, int pitch, int picNum) override
    {
        return hdrcuda::launchSimpleHDRKernelushort(grid, block, dResult, dSrc, width, height,
                                                    pitch, picNum);
    }

    GpuStatus launchSetTresholdKernel(GpuDim3 grid, GpuDim3 block, const void* img,
                                      void* imgTreshold, void* imgMask, int treshold, int noise,
                                      int width, int height, int pitch) override
    {
        return hdrcuda::launchSetTresholdKernel(grid, block, img, imgTreshold, imgMask, treshold,
                                                noise, width, height, pitch);
    }

    GpuStatus launchScanXORKernel(GpuDim3 grid, GpuDim3 block, void* imgXor, const void* trImg1,
                                  const void* mskImg1, GpuTexture texMask2,
                                  GpuTexture texTreshold2, int dx, int dy, int width, int height,
                                  int pitch) override
    {
        return hdrcuda::launchScanXORKernel(grid, block, imgXor, trImg1, mskImg1, texMask2,
                                            texTreshold2, dx, dy, width, height, pitch);
    }

    GpuStatus launchCountDifferencesKernel(GpuDim3 grid, GpuDim3 block, const void* imgXor,
                                           void* count, int width, int height,
                                           int pitch) override
    {
        return hdrcuda::launchCountDifferencesKernel(grid, block, imgXor, count, width, height,
                                                     pitch);
    }
};

} // namespace

std::unique_ptr<GpuRuntime> createCudaRuntime()
{
    // Every call builds a separate runtime object; since CudaRuntime has no fields, all of them
    // act alike.
    return std::make_unique<CudaRuntime>();
}
