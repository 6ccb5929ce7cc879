/*
 * Chooses the process-wide GPU runtime from KORVOHDR_GPU_BACKEND and provides a runtime for
 * machines without a driver. "emulated" yields the emulated runtime built from the described
 * machine. An empty value or "cuda" yields the CUDA runtime in builds that have it. Any other
 * value, or a build without CUDA, yields MissingDriverRuntime, whose device calls fail with the
 * insufficient-driver status.
 */
#include "core/gpu/gpu_emulated.h"
#include "core/gpu/gpu_runtime.h"

#if defined(KORVOHDR_HAVE_CUDA)
#  include "core/gpu/gpu_runtime_cuda.h"
#endif

#include <QtCore/QDebug>

#include <memory>

GpuRuntime::~GpuRuntime() = default;

namespace {

// A machine without the NVIDIA driver: what a build without CUDA offers when it
// is not asked for the emulated backend.
class MissingDriverRuntime final : public GpuRuntime
{
public:
    const char* name() const override { return "none"; }
    QString errorString(GpuStatus) const override
    {
        return QStringLiteral("CUDA driver version is insufficient for CUDA runtime version");
    }
    bool driverPresent() override { return false; }
    // The count is set to 0 as well, so a caller that ignores the status still sees no devices.
    GpuStatus getDeviceCount(int* count) override
    {
        *count = 0;
        return GpuErrorInsufficientDriver;
    }
    GpuStatus getDeviceProperties(GpuDeviceProperties*, int) override { return missing(); }
    // Output pointers are nulled, so a later release finds nothing to free.
    GpuStatus mallocPitch(void** p, std::size_t*, std::size_t, std::size_t) override
    {
        *p = nullptr;
        return missing();
    }
    GpuStatus mallocDevice(void** p, std::size_t) override
    {
        *p = nullptr;
        return missing();
    }
    // Freeing null succeeds, so releasing buffers that were never allocated adds no second
    // failure.
    GpuStatus freeDevice(void* p) override { return p ? missing() : GpuSuccess; }
    GpuStatus mallocHost(void** p, std::size_t) override
    {
        *p = nullptr;
        return missing();
    }
    GpuStatus freeHost(void* p) override { return p ? missing() : GpuSuccess; }
    GpuStatus memcpy2D(void*, std::size_t, const void*, std::size_t, std::size_t, std::size_t,
                       GpuCopyKind) override
    {
        return missing();
    }
    GpuStatus memcpy1D(void*, const void*, std::size_t, GpuCopyKind) override { return missing(); }
    GpuStatus memset2D(void*, std::size_t, int, std::size_t, std::size_t) override
    {
        return missing();
    }
    GpuStatus createTexture8(GpuTexture* t, const void*, int, int, std::size_t) override
    {
        *t = 0;
        return missing();
    }
    // A zero texture handle, as createTexture8 leaves it, destroys without error.
    GpuStatus destroyTexture(GpuTexture t) override { return t ? missing() : GpuSuccess; }
    GpuStatus launchSimpleHDRKerneluchar(GpuDim3, GpuDim3, void*, void*, const void*, int, int,
                                         int, int) override
    {
        return missing();
    }
    GpuStatus launchSimpleHDRKernelushort(GpuDim3, GpuDim3, void*, void*, int, int, int,
                                          int) override
    {
        return missing();
    }
    GpuStatus launchSetTresholdKernel(GpuDim3, GpuDim3, const void*, void*, void*, int, int, int,
                                      int, int) override
    {
        return missing();
    }
    GpuStatus launchScanXORKernel(GpuDim3, GpuDim3, void*, const void*, const void*, GpuTexture,
                                  GpuTexture, int, int, int, int, int) override
    {
        return missing();
    }
    GpuStatus launchCountDifferencesKernel(GpuDim3, GpuDim3, const void*, void*, int, int,
                                           int) override
    {
        return missing();
    }

private:
    static GpuStatus missing() { return GpuErrorInsufficientDriver; }
};

std::unique_ptr<GpuRuntime> chooseRuntime()
{
    // An unset variable reads as empty, which selects CUDA when it is built in.
    const QString asked = qEnvironmentVariable("KORVOHDR_GPU_BACKEND");
    if (asked == QLatin1String("emulated")) {
        const EmulatedMachine machine = EmulatedMachine::fromEnvironment();
        // Unreadable entries are reported once; the readable ones still describe the machine.
        if (!machine.invalidEntries.isEmpty())
            qWarning("KORVOHDR_EMULATED_DEVICES: ignoring \"%s\", expected <MiB>:<major>.<minor>",
                     qPrintable(machine.invalidEntries));
        return std::make_unique<EmulatedGpuRuntime>(machine);
    }
    // After the warning an unknown name is neither empty nor "cuda", so control falls through to
    // MissingDriverRuntime.
    if (!asked.isEmpty() && asked != QLatin1String("cuda"))
        qWarning("KORVOHDR_GPU_BACKEND: unknown backend \"%s\" (expected cuda or emulated); "
                 "no GPU is used",
                 qPrintable(asked));
#if defined(KORVOHDR_HAVE_CUDA)
    if (asked.isEmpty() || asked == QLatin1String("cuda"))
        return createCudaRuntime();
#endif
    return std::make_unique<MissingDriverRuntime>();
}

} // namespace

GpuRuntime& gpuRuntime()
{
    // Chosen on first use, never at load; never destroyed, as work on other
    // threads may still be using it while the process exits.
    static GpuRuntime* const runtime = chooseRuntime().release();
    return *runtime;
}

EmulatedGpuRuntime* emulatedGpuRuntime()
{
    // Null whenever the chosen runtime is not the emulated one.
    return dynamic_cast<EmulatedGpuRuntime*>(&gpuRuntime());
}
