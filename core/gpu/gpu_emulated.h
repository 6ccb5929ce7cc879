#ifndef KORVOHDR_GPU_EMULATED_H
#define KORVOHDR_GPU_EMULATED_H

// The emulated CUDA runtime: device memory is host memory (pitched rows,
// pitch = width rounded up to 512 bytes), copies are synchronous, textures
// read with clamp addressing and point filtering, and a launch runs the
// kernel bodies of hdr_kernels.h for every thread of the grid. It lets the GPU
// paths run on every machine. It also keeps account of what is allocated, and
// can be told to fail a chosen call, for the tests.

#include "core/gpu/gpu_runtime.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

// The emulated machine, as KORVOHDR_EMULATED_DEVICES describes it: a comma
// list of <MiB>:<major>.<minor>; unset gives one device 4096:7.5, "none" a
// machine without the driver, an empty value a driver with no device, "-" a
// runtime whose device count fails. Capability 9999.9999 is a missing device.
struct EmulatedMachine
{
    bool driverPresent = true;
    bool deviceCountFails = false;
    QList<GpuDeviceProperties> devices;
    QString invalidEntries; // entries that could not be read, for one warning

    static EmulatedMachine fromDescription(const QString& description, bool isSet);
    static EmulatedMachine fromEnvironment();
};

// A texture object of the emulated device. Point filtering over unnormalised
// coordinates reads the texel whose square holds (x, y); clamp addressing
// repeats the edge texels outside.
struct EmulatedTexture
{
    const unsigned char* base;
    int width;
    int height;
    std::size_t pitch;

    unsigned char fetch(float x, float y) const
    {
        int i = int(std::floor(x));
        int j = int(std::floor(y));
        i = i < 0 ? 0 : (i >= width ? width - 1 : i);
        j = j < 0 ? 0 : (j >= height ? height - 1 : j);
        return base[std::size_t(j) * pitch + std::size_t(i)];
    }
};

class EmulatedGpuRuntime final : public GpuRuntime
{
public:
    // The calls that the tests can make fail; Copy counts the fills too.
    enum class Operation { Allocation, Copy, TextureCreation, Launch };

    explicit EmulatedGpuRuntime(const EmulatedMachine& machine);
    ~EmulatedGpuRuntime() override;

    // Makes the k-th call of `operation` from now on fail (k >= 1); 0 cancels.
    void failNth(Operation operation, int k);
    // Calls of `operation` made since the last resetCounters.
    int callCount(Operation operation) const;
    void resetCounters();

    int liveDeviceAllocations() const;
    int liveHostAllocations() const;
    int liveTextures() const;

    const char* name() const override { return "emulated"; }
    QString errorString(GpuStatus status) const override;
    bool driverPresent() override;
    GpuStatus getDeviceCount(int* count) override;
    GpuStatus getDeviceProperties(GpuDeviceProperties* properties, int device) override;
    GpuStatus mallocPitch(void** devicePtr, std::size_t* pitch, std::size_t widthBytes,
                          std::size_t height) override;
    GpuStatus mallocDevice(void** devicePtr, std::size_t bytes) override;
    GpuStatus freeDevice(void* devicePtr) override;
    GpuStatus mallocHost(void** hostPtr, std::size_t bytes) override;
    GpuStatus freeHost(void* hostPtr) override;
    GpuStatus memcpy2D(void* dst, std::size_t dstPitch, const void* src, std::size_t srcPitch,
                       std::size_t widthBytes, std::size_t height, GpuCopyKind kind) override;
    GpuStatus memcpy1D(void* dst, const void* src, std::size_t bytes, GpuCopyKind kind) override;
    GpuStatus memset2D(void* devicePtr, std::size_t pitch, int value, std::size_t widthBytes,
                       std::size_t height) override;
    GpuStatus createTexture8(GpuTexture* texture, const void* devicePtr, int width, int height,
                             std::size_t pitch) override;
    GpuStatus destroyTexture(GpuTexture texture) override;
    GpuStatus launchSimpleHDRKerneluchar(GpuDim3 grid, GpuDim3 block, void* dResult, void* dSrc,
                                         const void* weights, int width, int height, int pitch,
                                         int picNum) override;
    GpuStatus launchSimpleHDRKernelushort(GpuDim3 grid, GpuDim3 block, void* dResult, void* dSrc,
                                          int width, int height, int pitch, int picNum) override;
    GpuStatus launchSetTresholdKernel(GpuDim3 grid, GpuDim3 block, const void* img,
                                      void* imgTreshold, void* imgMask, int treshold, int noise,
                                      int width, int height, int pitch) override;
    GpuStatus launchScanXORKernel(GpuDim3 grid, GpuDim3 block, void* imgXor, const void* trImg1,
                                  const void* mskImg1, GpuTexture texMask2,
                                  GpuTexture texTreshold2, int dx, int dy, int width, int height,
                                  int pitch) override;
    GpuStatus launchCountDifferencesKernel(GpuDim3 grid, GpuDim3 block, const void* imgXor,
                                           void* count, int width, int height,
                                           int pitch) override;

private:
    struct Allocation
    {
        std::size_t bytes;
    };

    GpuStatus machineStatus() const;
    bool injectFault(Operation operation);
    GpuStatus allocate(std::map<const unsigned char*, Allocation>& table, void** ptr,
                       std::size_t bytes, bool onDevice);
    bool deviceRangeValid(const void* ptr, std::size_t pitch, std::size_t widthBytes,
                          std::size_t height) const;
    GpuStatus checkLaunch(GpuDim3 grid, GpuDim3 block);

    const EmulatedMachine m_machine;
    mutable std::mutex m_lock;
    std::map<const unsigned char*, Allocation> m_device;
    std::map<const unsigned char*, Allocation> m_host;
    std::map<GpuTexture, EmulatedTexture> m_textures;
    GpuTexture m_nextTexture = 1;
    std::size_t m_deviceBytes = 0;
    int m_failAt[4] = {0, 0, 0, 0};
    int m_calls[4] = {0, 0, 0, 0};
};

// The process's runtime when KORVOHDR_GPU_BACKEND=emulated chose it, else null.
EmulatedGpuRuntime* emulatedGpuRuntime();

#endif // KORVOHDR_GPU_EMULATED_H
