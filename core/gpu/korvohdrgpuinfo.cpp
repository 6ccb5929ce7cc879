#include "KorvoHDRGpuInfo.h"

#include "core/gpu/gpu_probe.h"
#include "core/gpu/gpu_runtime.h"

KorvoHDRGpuInfo* KorvoHDRGpuInfo::getInstance()
{
    // Unguarded: the first call comes from the GUI thread before any other.
    static KorvoHDRGpuInfo* instance = nullptr;
    if (instance == nullptr)
        instance = new KorvoHDRGpuInfo();
    return instance;
}

KorvoHDRGpuInfo::KorvoHDRGpuInfo()
    : cudaCapable(false)
    , deviceCount(0)
    , bestDevice(-1)
{
    detectGpu();
}

KorvoHDRGpuInfo::KorvoHDRGpuInfo(const KorvoHDRGpuInfo& other) = default;
KorvoHDRGpuInfo& KorvoHDRGpuInfo::operator=(const KorvoHDRGpuInfo& other) = default;
KorvoHDRGpuInfo::~KorvoHDRGpuInfo() = default;

void KorvoHDRGpuInfo::detectGpu()
{
    const GpuProbeResult result = probeGpu(gpuRuntime(), showGpuProbeWarning);
    devices = result.devices;
    cudaCapable = result.cudaCapable;
    deviceCount = result.deviceCount;
    bestDevice = result.bestDevice;
}

bool KorvoHDRGpuInfo::isCudaCapable()
{
    return cudaCapable;
}

int KorvoHDRGpuInfo::maxMemoryGpu()
{
    return bestDevice;
}

int KorvoHDRGpuInfo::gpuMemorySize()
{
    return chosenGpuMemorySize(cudaCapable, bestDevice, devices);
}
