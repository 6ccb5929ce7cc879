// The GPU module `hdr`: the merge and alignment kernels. Their per-thread
// bodies live in hdr_kernels.h, shared with the emulated runtime.
//
// The textures are texture objects passed as kernel arguments (texture
// references are gone from CUDA 12 on), so scanXORKernel's mangled name
// carries two more parameters than the merge kernels' do; the 8-bit merge
// kernel takes the weight table as an argument too.

#include "core/gpu/hdr_cuda_launch.h"
#include "core/gpu/hdr_kernels.h"

#include <cuda_runtime.h>

namespace {

struct DeviceTexture
{
    cudaTextureObject_t object;
    __device__ unsigned char fetch(float x, float y) const
    {
        return tex2D<unsigned char>(object, x, y);
    }
};

struct DeviceAtomic
{
    __device__ static void add(unsigned long long* target, unsigned long long value)
    {
        atomicAdd(target, value);
    }
};

__device__ inline unsigned threadX()
{
    return blockIdx.x * blockDim.x + threadIdx.x;
}

__device__ inline unsigned threadY()
{
    return blockIdx.y * blockDim.y + threadIdx.y;
}

dim3 toDim3(GpuDim3 d)
{
    return dim3(d.x, d.y, d.z);
}

// Clears an error left by an earlier failed call, so that the status read
// after the launch is the launch's own.
void clearStaleError()
{
    (void)cudaGetLastError();
}

} // namespace

__global__ void simpleHDRKerneluchar(uchar4* dResult, uchar4* dSrc, const float* weights,
                                     int width, int height, int pitch, int pic_num)
{
    hdrkernels::simpleHDRUchar(threadX(), threadY(), dResult, dSrc, weights, width, height, pitch,
                               pic_num);
}

__global__ void simpleHDRKernelushort(ushort4* dResult, ushort4* dSrc, int width, int height,
                                      int pitch, int pic_num)
{
    hdrkernels::simpleHDRUshort(threadX(), threadY(), dResult, dSrc, width, height, pitch,
                                pic_num);
}

__global__ void setTresholdKernel(const unsigned char* img, unsigned char* img_treshold,
                                  unsigned char* img_mask, int treshold, int noise, int width,
                                  int height, int pitch)
{
    hdrkernels::setTreshold(threadX(), threadY(), img, img_treshold, img_mask, treshold, noise,
                            width, height, pitch);
}

__global__ void scanXORKernel(unsigned char* img_xor, const unsigned char* tr_img_1,
                              const unsigned char* msk_img_1, cudaTextureObject_t tex_3,
                              cudaTextureObject_t tex_4, int dx, int dy, int width, int height,
                              int pitch)
{
    hdrkernels::scanXOR(threadX(), threadY(), img_xor, tr_img_1, msk_img_1,
                        DeviceTexture{tex_3}, DeviceTexture{tex_4}, dx, dy, width, height,
                        pitch);
}

__global__ void countDifferencesKernel(const unsigned char* img_xor, unsigned long long* count,
                                       int width, int height, int pitch)
{
    hdrkernels::countDifferences<DeviceAtomic>(threadX(), threadY(), img_xor, count, width,
                                               height, pitch);
}

namespace hdrcuda {

int launchSimpleHDRKerneluchar(GpuDim3 grid, GpuDim3 block, void* dResult, void* dSrc,
                               const void* weights, int width, int height, int pitch, int picNum)
{
    clearStaleError();
    simpleHDRKerneluchar<<<toDim3(grid), toDim3(block)>>>(
        static_cast<uchar4*>(dResult), static_cast<uchar4*>(dSrc),
        static_cast<const float*>(weights), width, height, pitch, picNum);
    return int(cudaGetLastError());
}

int launchSimpleHDRKernelushort(GpuDim3 grid, GpuDim3 block, void* dResult, void* dSrc,
                                int width, int height, int pitch, int picNum)
{
    clearStaleError();
    simpleHDRKernelushort<<<toDim3(grid), toDim3(block)>>>(static_cast<ushort4*>(dResult),
                                                           static_cast<ushort4*>(dSrc), width,
                                                           height, pitch, picNum);
    return int(cudaGetLastError());
}

int launchSetTresholdKernel(GpuDim3 grid, GpuDim3 block, const void* img, void* imgTreshold,
                            void* imgMask, int treshold, int noise, int width, int height,
                            int pitch)
{
    clearStaleError();
    setTresholdKernel<<<toDim3(grid), toDim3(block)>>>(
        static_cast<const unsigned char*>(img), static_cast<unsigned char*>(imgTreshold),
        static_cast<unsigned char*>(imgMask), treshold, noise, width, height, pitch);
    return int(cudaGetLastError());
}

int launchScanXORKernel(GpuDim3 grid, GpuDim3 block, void* imgXor, const void* trImg1,
                        const void* mskImg1, GpuTexture texMask2, GpuTexture texTreshold2, int dx,
                        int dy, int width, int height, int pitch)
{
    clearStaleError();
    scanXORKernel<<<toDim3(grid), toDim3(block)>>>(
        static_cast<unsigned char*>(imgXor), static_cast<const unsigned char*>(trImg1),
        static_cast<const unsigned char*>(mskImg1), cudaTextureObject_t(texMask2),
        cudaTextureObject_t(texTreshold2), dx, dy, width, height, pitch);
    return int(cudaGetLastError());
}

int launchCountDifferencesKernel(GpuDim3 grid, GpuDim3 block, const void* imgXor, void* count,
                                 int width, int height, int pitch)
{
    clearStaleError();
    countDifferencesKernel<<<toDim3(grid), toDim3(block)>>>(
        static_cast<const unsigned char*>(imgXor), static_cast<unsigned long long*>(count),
        width, height, pitch);
    return int(cudaGetLastError());
}

} // namespace hdrcuda
