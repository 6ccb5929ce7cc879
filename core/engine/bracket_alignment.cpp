#include "core/engine/bracket_alignment.h"

#include "KorvoHDRMergeReport.h"
#include "core/align/align_cpu.h"
#include "core/align/transform_alignment.h"
#include "core/deghost/motion_free_offsets.h"
#include "core/engine/merge_backend.h"

namespace {

void reportPlacement(const BracketPlacement& placement, KorvoHDRMergeReport& report)
{
    report.setOffsets(placement.offsets);
    QList<QTransform> transforms;
    for (int k = 0; k < int(placement.offsets.size()); ++k)
        transforms.append(placement.transform(k));
    report.setTransforms(transforms);
}

} // namespace

BracketPlacement placeBracket(BackendChoice& backend, int n, const QList<QImage>& words,
                              const KorvoHDRMergeOptions& options, KorvoHDRMergeReport& report,
                              KeptAlignment* kept)
{
    BracketPlacement placement = BracketPlacement::identity(n);
    KorvoHDRMergeOptions::AlignModel fitted = KorvoHDRMergeOptions::Translation;
    QString fallbackReason;
    if (kept)
        kept->clear();
    if (options.alignImages()) {
        // A richer model matches tiles of the very grey images the
        // translation search makes: kept rather than made again.
        const bool richer = options.alignModel() != KorvoHDRMergeOptions::Translation;
        QList<QImage> greys;
        // The CPU backend's search is estimateOffsetsCpu() itself, called
        // here so that its pyramids and walks are kept. (A placement of a
        // richer model is resampled and never searched again.)
        if (kept && !richer && !options.useGpu())
            placement.offsets = estimateOffsetsCpu(words, nullptr, kept);
        else
            placement.offsets = backend.estimateOffsets(words, richer ? &greys : nullptr);
        if (richer) {
            TransformAlignment fit =
                fitAlignment(words, placement.offsets, options.alignModel(), greys);
            placement = fit.placement;
            fitted = fit.model;
            fallbackReason = fit.fallbackReason;
        }
    }
    reportPlacement(placement, report);
    report.setAlignModel(fitted, fallbackReason);
    return placement;
}

bool placeAroundMotion(const QList<const QImage*>& exposures, const QImage& motionMask,
                       BracketPlacement& placement, KorvoHDRMergeReport& report,
                       const KeptAlignment* kept)
{
    const QVector<QPoint> moved = offsetsAroundMotion(exposures, placement.offsets, motionMask, kept);
    if (moved == placement.offsets)
        return false;
    placement.offsets = moved;
    reportPlacement(placement, report);
    return true;
}
