/*
 * Implements the two merge steps on the CPU and on the process's GPU runtime, and lets
 * BackendChoice route each step to one of them. Each backend is a function-local static. A
 * BackendChoice starts on the GPU only when asked. After a failed status it logs, records the call
 * and switches m_current to the CPU for the rest of its life. Since CPU steps never fail, that
 * happens at most once, and describe then reports "cpu" with the failed call.
 */
#include "core/engine/merge_backend.h"

#include "KorvoHDRMergeReport.h"
#include "core/align/align_cpu.h"
#include "core/gpu/gpu_align.h"
#include "core/gpu/gpu_combine.h"
#include "core/gpu/gpu_runtime.h"
#include "core/merge/hdr_combine_cpu.h"
#include "core/merge/resampled_combine.h"

namespace {

class CpuBackend final : public MergeBackend
{
public:
    QString name() const override { return QStringLiteral("cpu"); }

    BackendStatus estimateOffsets(const QList<QImage>& exposures, QVector<QPoint>& offsets,
                                  QList<QImage>* greys) override
    {
        offsets = estimateOffsetsCpu(exposures, greys);
        // A default status has an empty failedCall, so ok() is true.
        return BackendStatus();
    }

    BackendStatus combine(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                          QImage& result) override
    {
        combineExposuresCpu(exposures, offsets, result);
        return BackendStatus();
    }
};

// An empty failure call yields an ok status; otherwise the call and reason are carried across for
// the warning.
BackendStatus statusOf(const GpuFailure& failure)
{
    BackendStatus status;
    status.failedCall = failure.call;
    status.reason = failure.reason;
    return status;
}

// The process's GPU runtime (KORVOHDR_GPU_BACKEND): CUDA, or its emulation.
class GpuBackend final : public MergeBackend
{
public:
    QString name() const override { return QString::fromLatin1(gpuRuntime().name()); }

    BackendStatus estimateOffsets(const QList<QImage>& exposures, QVector<QPoint>& offsets,
                                  QList<QImage>*) override
    {
        // The grey list is not passed on, so it stays as the caller gave it.
        return statusOf(estimateOffsetsGpu(exposures, offsets));
    }

    BackendStatus combine(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                          QImage& result) override
    {
        return statusOf(combineExposuresGpu(exposures, offsets, result));
    }
};

// Both are stateless: one of each serves every call, on any thread.
MergeBackend& cpuBackend()
{
    // Initialised on first use; C++ makes that initialisation thread-safe.
    static CpuBackend backend;
    return backend;
}

MergeBackend& gpuBackend()
{
    static GpuBackend backend;
    return backend;
}

} // namespace

BackendChoice::BackendChoice(bool useGpu)
    : m_current(useGpu ? &gpuBackend() : &cpuBackend())
{
}

bool BackendChoice::fellBack(const BackendStatus& status, const char* instead)
{
    if (status.ok())
        return false;
    qWarning("KorvoHDR GPU (%s): %s failed: %s; %s", qPrintable(m_current->name()),
             qPrintable(status.failedCall), qPrintable(status.reason), instead);
    m_failedCall = status.failedCall;
    m_current = &cpuBackend();
    return true;
}

QVector<QPoint> BackendChoice::estimateOffsets(const QList<QImage>& exposures,
                                               QList<QImage>* greys)
{
    QVector<QPoint> offsets;
    // On a GPU failure the CPU search assigns the whole offset list again, replacing anything the
    // GPU left in it.
    if (fellBack(m_current->estimateOffsets(exposures, offsets, greys),
                 "the alignment search runs on the CPU"))
        m_current->estimateOffsets(exposures, offsets, greys);
    return offsets;
}

void BackendChoice::combine(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                            QImage& result)
{
    // After a GPU failure the CPU runs the whole combination again into the same result.
    if (fellBack(m_current->combine(exposures, offsets, result), "the merge runs on the CPU"))
        m_current->combine(exposures, offsets, result);
}

void BackendChoice::combineResampled(const QList<QImage>& exposures,
                                     const BracketPlacement& placement, QImage& result)
{
    // A GPU backend gets a synthetic failed status, so the warning and the switch to the CPU
    // happen before the CPU combination; on the CPU no warning is logged.
    if (m_current != &cpuBackend()) {
        BackendStatus status;
        status.failedCall = QStringLiteral("resampled combination");
        status.reason = QStringLiteral("the GPU combination reads whole-pixel offsets only");
        fellBack(status, "the merge runs on the CPU");
    }
    combineResampledCpu(exposures, placement, result);
}

void BackendChoice::describe(KorvoHDRMergeReport& report) const
{
    report.setBackend(m_current->name());
    // Set only after a fallback, when the backend name above is already the CPU's.
    if (!m_failedCall.isEmpty())
        report.setGpuFallback(m_failedCall);
}
