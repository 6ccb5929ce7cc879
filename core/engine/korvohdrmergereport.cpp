/*
 * Records what one merge did: the alignment's offsets and transforms, the alignment model with any
 * fallback reason, the backend name and a failed GPU call, per-stage timings and the ghost-removal
 * outcome. merge16 clears it first, then writes the align, combine and deghost stage times as each
 * stage ends. BackendChoice::describe fills in the backend and any fallback.
 */
#include "KorvoHDRMergeReport.h"

#include <QtCore/QSharedData>

#include <array>

class KorvoHDRMergeReportData : public QSharedData
{
public:
    QList<QPoint> offsets;
    QList<QTransform> transforms;
    KorvoHDRMergeOptions::AlignModel alignModel = KorvoHDRMergeOptions::Translation;
    QString alignFallbackReason;
    // Matches the name CpuBackend reports, so a report that describe never reached still names the
    // CPU.
    QString backend = QStringLiteral("cpu");
    bool gpuFellBack = false;
    QString failedCall;
    // Value-initialised, so any stage not yet timed reads 0.
    std::array<qint64, KorvoHDRMergeReport::StageCount> stageMs{};
    int ghostRegions = 0;
    double ghostFraction = 0.0;
    QImage motionMask;
};

KorvoHDRMergeReport::KorvoHDRMergeReport() : d(new KorvoHDRMergeReportData) {}
KorvoHDRMergeReport::KorvoHDRMergeReport(const KorvoHDRMergeReport& other) = default;
KorvoHDRMergeReport& KorvoHDRMergeReport::operator=(const KorvoHDRMergeReport& other) = default;
KorvoHDRMergeReport::~KorvoHDRMergeReport() = default;

void KorvoHDRMergeReport::clear()
{
    // Swaps in a fresh data object, returning every field to the defaults above in one step.
    d = new KorvoHDRMergeReportData;
}

QList<QPoint> KorvoHDRMergeReport::offsets() const { return d->offsets; }
void KorvoHDRMergeReport::setOffsets(const QList<QPoint>& offsets) { d->offsets = offsets; }
QList<QTransform> KorvoHDRMergeReport::transforms() const { return d->transforms; }
void KorvoHDRMergeReport::setTransforms(const QList<QTransform>& transforms) { d->transforms = transforms; }
KorvoHDRMergeOptions::AlignModel KorvoHDRMergeReport::alignModel() const { return d->alignModel; }
QString KorvoHDRMergeReport::alignFallbackReason() const { return d->alignFallbackReason; }

void KorvoHDRMergeReport::setAlignModel(KorvoHDRMergeOptions::AlignModel model,
                                        const QString& fallbackReason)
{
    d->alignModel = model;
    d->alignFallbackReason = fallbackReason;
}

QString KorvoHDRMergeReport::backend() const { return d->backend; }
void KorvoHDRMergeReport::setBackend(const QString& backend) { d->backend = backend; }
bool KorvoHDRMergeReport::gpuFellBack() const { return d->gpuFellBack; }
QString KorvoHDRMergeReport::failedCall() const { return d->failedCall; }

// Only a GPU failure sets this, and only clear() resets it.
void KorvoHDRMergeReport::setGpuFallback(const QString& failedCall)
{
    d->gpuFellBack = true;
    d->failedCall = failedCall;
}

qint64 KorvoHDRMergeReport::stageMs(Stage stage) const
{
    // A stage outside 0..StageCount-1 reads as 0 instead of indexing past the array.
    return stage >= 0 && stage < StageCount ? d->stageMs[size_t(stage)] : 0;
}

void KorvoHDRMergeReport::setStageMs(Stage stage, qint64 ms)
{
    // An out-of-range stage is ignored.
    if (stage >= 0 && stage < StageCount)
        d->stageMs[size_t(stage)] = ms;
}

int KorvoHDRMergeReport::ghostRegions() const { return d->ghostRegions; }
double KorvoHDRMergeReport::ghostFraction() const { return d->ghostFraction; }
QImage KorvoHDRMergeReport::motionMask() const { return d->motionMask; }

// merge16 calls this only when ghost removal produced a non-null motion mask.
void KorvoHDRMergeReport::setGhostRemoval(int regions, double fraction, const QImage& motionMask)
{
    d->ghostRegions = regions;
    d->ghostFraction = fraction;
    d->motionMask = motionMask;
}
