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
        placement.offsets = backend.estimateOffsets(words);
        if (options.alignModel() != KorvoHDRMergeOptions::Translation) {
            TransformAlignment fit = fitAlignment(words, placement.offsets, options.alignModel());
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
