/*
 * Implements KorvoHDRMerge's 8-bit entries by handing the work to the merge pipeline inside
 * refuseWhenOutOfResources, which is given the error string and, for merges, the result. The
 * options-based merge checks the ghost-removal reference first and builds a DeghostRequest.
 * Afterwards it copies the pipeline's MergeReport into the caller's KorvoHDRMergeReport through
 * fillReport. estimateOffsets does the same around estimateBracketOffsets. The older merge ignores
 * its values list and fills no report.
 */
#include "KorvoHDRMerge.h"

#include "core/merge/merge_pipeline.h"
#include "core/merge/resource_guard.h"

#include <QtCore/QObject>

namespace {

// Copies the pipeline's record into the public report; a null report is allowed and gets nothing.
// The GPU fallback is set only when a step did fall back, and ghost removal only when a motion
// mask was made, so those parts otherwise keep their cleared state.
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
    report->setStageMs(KorvoHDRMergeReport::DeghostStage, inner.deghostMs);
    if (!inner.deghost.motionMask.isNull())
        report->setGhostRemoval(inner.deghost.regions, inner.deghost.fraction,
                                inner.deghost.motionMask);
}

// A reference that names no exposure is refused before any work, once the
// bracket itself is acceptable (its own refusals come first).
bool checkReference(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                    QString& error)
{
    const int n = int(images.size());
    // With ghost removal off, or a count outside 2 to 5, the reference is not judged here. A
    // negative index from deghostReferenceIndex is what gets refused; with 3 exposures the message
    // ends in "0 to 2".
    if (!options.deghost() || n < 2 || n > 5
        || deghostReferenceIndex(options.referenceExposure(), n) >= 0)
        return true;
    error += QObject::tr("The reference exposure must be -1 (the median one) or 0 to %1.")
                 .arg(n - 1);
    return false;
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
    // Cleared first, so a call refused at any step leaves no stale report behind.
    if (report)
        report->clear();
    if (!checkReference(images, options, error))
        return false;
    MergeReport inner;
    DeghostRequest deghost;
    deghost.enabled = options.deghost();
    deghost.reference = options.referenceExposure();
    const bool merged = refuseWhenOutOfResources(error, &result, [&] {
        return mergeExposures(images, result, error, options.useGpu(), options.alignImages(),
                              &inner, deghost);
    });
    // Runs on failure too: the report then holds whatever the pipeline recorded before it stopped.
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
    // Assigned on every path; a bracket refused before alignment leaves inner.offsets empty, so
    // the caller gets an empty list.
    offsets = QList<QPoint>(inner.offsets.cbegin(), inner.offsets.cend());
    fillReport(inner, report);
    return estimated;
}
