#ifndef KORVOHDRGPUINFO_H
#define KORVOHDRGPUINFO_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QList>
#include <QtCore/QString>

// Finds out once per process whether an NVIDIA GPU usable by the CUDA runtime
// is present, and chooses the device with the most memory among those of
// compute capability 1.1 or higher. Why a GPU cannot be used is told to the
// user in a warning box (or, without a QApplication, on the warning channel).
// The first getInstance() runs the probe and so comes from the GUI thread.
class KORVOHDRCORE_EXPORT KorvoHDRGpuInfo
{
public:
    // What the probe keeps of each device the runtime reports.
    struct Device
    {
        QString name;
        quint64 totalGlobalMem = 0; // bytes
        int major = 0;
        int minor = 0;
    };

    static KorvoHDRGpuInfo* getInstance();

    KorvoHDRGpuInfo(const KorvoHDRGpuInfo& other);
    KorvoHDRGpuInfo& operator=(const KorvoHDRGpuInfo& other);
    ~KorvoHDRGpuInfo();

    bool isCudaCapable();
    // Index of the chosen device, -1 when none was chosen.
    int maxMemoryGpu();
    // Memory of the chosen device in bytes, 0 when none; clamped to 2147483647.
    int gpuMemorySize();

private:
    KorvoHDRGpuInfo();
    void detectGpu();

    QList<Device> devices;
    bool cudaCapable;
    int deviceCount;
    int bestDevice;
};

#endif // KORVOHDRGPUINFO_H
