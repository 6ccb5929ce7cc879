#include "KorvoHDRGpuInfo.h"

#include "core/gpu/gpu_probe.h"
#include "core/gpu/gpu_runtime.h"

KorvoHDRGpuInfo* KorvoHDRGpuInfo::getInstance()
{
    // Created by the first call, never destroyed. The first call belongs to the
    // GUI thread (the probe may show message boxes); should two threads race
    // for it all the same, the probe still runs only once.
    static KorvoHDRGpuInfo* const instance = new KorvoHDRGpuInfo();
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
