#ifndef KORVOHDR_GPU_PROBE_H
#define KORVOHDR_GPU_PROBE_H

// The GPU capability probe behind KorvoHDRGpuInfo: which device to use, and
// what to tell the user when none is usable.

#include "KorvoHDRGpuInfo.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

class GpuRuntime;

struct GpuProbeResult
{
    QList<KorvoHDRGpuInfo::Device> devices;
    bool cudaCapable = false;
    int deviceCount = 0;
    int bestDevice = -1;
};

// The probe over `runtime`: every problem found is passed to `warn`, in the
// order found, as the user-visible (translated) text.
GpuProbeResult probeGpu(GpuRuntime& runtime, const std::function<void(const QString&)>& warn);

// The chosen device's memory as an int: 0 when none is chosen, clamped to
// INT_MAX for devices of 2 GiB or more.
int chosenGpuMemorySize(bool cudaCapable, int bestDevice,
                        const QList<KorvoHDRGpuInfo::Device>& devices);

// Shows `text` in a modal warning box titled "Error" when a QApplication runs
// and this is its thread; otherwise writes it with qWarning, without blocking.
void showGpuProbeWarning(const QString& text);

#endif // KORVOHDR_GPU_PROBE_H
