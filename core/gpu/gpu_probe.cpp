/*
 * Chooses the device the GPU paths should use. probeGpu asks a GpuRuntime for the driver, the
 * device count and each device's properties, and passes each problem to the caller's warn
 * callback. chosenGpuMemorySize turns the chosen device into an int size. showGpuProbeWarning is
 * one warn callback, suited to the program that is running.
 */
#include "core/gpu/gpu_probe.h"

#include "core/gpu/gpu_runtime.h"

#include <QtCore/QObject>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <climits>

GpuProbeResult probeGpu(GpuRuntime& runtime, const std::function<void(const QString&)>& warn)
{
    GpuProbeResult result;
    // Without the driver nothing else is queried: the result has no devices, deviceCount 0 and
    // bestDevice -1.
    if (!runtime.driverPresent()) {
        warn(QObject::tr("You dont have a CUDA enabled GPU. If you do have one, please install "
                         "NVIDIA driver.\n"));
        return result;
    }

    int count = 0;
    if (runtime.getDeviceCount(&count) != GpuSuccess)
        warn(QObject::tr("cudaGetDeviceCount FAILED CUDA Driver and Runtime version may be "
                         "mismatched.\n"));
    // A failed count still goes on with whatever was stored, and a negative count counts as zero.
    result.deviceCount = count < 0 ? 0 : count;

    quint64 best = 0;
    for (int i = 0; i < result.deviceCount; ++i) {
        // A device whose properties cannot be read keeps a zero record and is
        // never chosen.
        GpuDeviceProperties properties;
        if (runtime.getDeviceProperties(&properties, i) != GpuSuccess)
            properties = GpuDeviceProperties();
        KorvoHDRGpuInfo::Device device;
        device.name = properties.name;
        device.totalGlobalMem = properties.totalGlobalMem;
        device.major = properties.major;
        device.minor = properties.minor;
        result.devices.append(device);

        // A device reporting 9999.9999 is listed but never chosen; its warning is given only when
        // it is device 0.
        if (device.major == 9999 && device.minor == 9999) {
            if (i == 0)
                warn(QObject::tr("There are no available device(s) that support CUDA.\n"));
            continue;
        }
        // The largest memory wins among devices whose major*10+minor is at least 11: 7.5 gives 75
        // and qualifies, 1.0 gives 10 and does not. Because best starts at 0 and the test is
        // strict, a zero-memory device is never chosen and a tie keeps the lower index.
        if (device.totalGlobalMem > best && device.major * 10 + device.minor >= 11) {
            best = device.totalGlobalMem;
            result.bestDevice = i;
            result.cudaCapable = true;
        }
    }
    return result;
}

int chosenGpuMemorySize(bool cudaCapable, int bestDevice,
                        const QList<KorvoHDRGpuInfo::Device>& devices)
{
    if (!cudaCapable || bestDevice < 0 || bestDevice >= devices.size())
        return 0;
    const quint64 bytes = devices[bestDevice].totalGlobalMem;
    // An 8 GiB device (8589934592 bytes) is above INT_MAX and reports INT_MAX.
    return bytes > quint64(INT_MAX) ? INT_MAX : int(bytes);
}

void showGpuProbeWarning(const QString& text)
{
    // A widget can only be made by a QApplication's own thread; a command-line
    // program has none, and must not block either.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application != nullptr && QThread::currentThread() == application->thread()) {
        QMessageBox::warning(nullptr, QObject::tr("Error"), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
        return;
    }
    qWarning("%s", qPrintable(text));
}
