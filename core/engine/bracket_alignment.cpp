#include "core/engine/bracket_alignment.h"

#include "KorvoHDRMergeReport.h"
#include "core/align/transform_alignment.h"
#include "core/engine/merge_backend.h"

BracketPlacement placeBracket(BackendChoice& backend, int n, const QList<QImage>& words,
                              const KorvoHDRMergeOptions& options, KorvoHDRMergeReport& report)
{
    BracketPlacement placement = BracketPlacement::identity(n);
    KorvoHDRMergeOptions::AlignModel fitted = KorvoHDRMergeOptions::Translation;
    QString fallbackReason;
    if (options.alignImages()) {
        // A richer model matches tiles of the very grey images the
        // translation search makes: kept rather than made again.
        const bool richer = options.alignModel() != KorvoHDRMergeOptions::Translation;
        QList<QImage> greys;
        placement.offsets = backend.estimateOffsets(words, richer ? &greys : nullptr);
        if (richer) {
            TransformAlignment fit =
                fitAlignment(words, placement.offsets, options.alignModel(), greys);
            placement = fit.placement;
            fitted = fit.model;
            fallbackReason = fit.fallbackReason;
        }
    }
    report.setOffsets(placement.offsets);
    QList<QTransform> transforms;
    for (int k = 0; k < n; ++k)
        transforms.append(placement.transform(k));
    report.setTransforms(transforms);
    report.setAlignModel(fitted, fallbackReason);
    return placement;
}
