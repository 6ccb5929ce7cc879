#include "KorvoHDRMerge.h"

#include "core/merge/merge_pipeline.h"
#include "core/merge/resource_guard.h"

namespace {

void fillReport(const MergeReport& inner, KorvoHDRMergeReport* report)
{
    if (report == nullptr)
        return;
    report->setOffsets(QList<QPoint>(inner.offsets.cbegin(), inner.offsets.cend()));
    report->setBackend(inner.backend);
    if (inner.fellBack)
        report->setGpuFallback(inner.failedCall);
    report->setStageMs(KorvoHDRMergeReport::AlignStage, inner.alignMs);
    report->setStageMs(KorvoHDRMergeReport::CombineStage, inner.combineMs);
}

} // namespace

KorvoHDRMerge::KorvoHDRMerge() = default;
KorvoHDRMerge::~KorvoHDRMerge() = default;
KorvoHDRMerge& KorvoHDRMerge::operator=(const KorvoHDRMerge&) = default;

bool KorvoHDRMerge::merge(QList<QImage>& images, QList<float> /*values*/, QImage& result,
                          QString& error, bool useGpu, bool alignImages)
{
    return refuseWhenOutOfResources(error, &result, [&] {
        return mergeExposures(images, result, error, useGpu, alignImages, nullptr);
    });
}

bool KorvoHDRMerge::merge(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                          QImage& result, QString& error, KorvoHDRMergeReport* report)
{
    if (report)
        report->clear();
    MergeReport inner;
    const bool merged = refuseWhenOutOfResources(error, &result, [&] {
        return mergeExposures(images, result, error, options.useGpu(), options.alignImages(),
                              &inner);
    });
    fillReport(inner, report);
    return merged;
}

bool KorvoHDRMerge::estimateOffsets(const QList<QImage>& images, bool useGpu,
                                    QList<QPoint>& offsets, QString& error,
                                    KorvoHDRMergeReport* report)
{
    if (report)
        report->clear();
    MergeReport inner;
    const bool estimated = refuseWhenOutOfResources(error, nullptr, [&] {
        return estimateBracketOffsets(images, error, useGpu, &inner);
    });
    offsets = QList<QPoint>(inner.offsets.cbegin(), inner.offsets.cend());
    fillReport(inner, report);
    return estimated;
}
