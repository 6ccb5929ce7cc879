#include "core/align/transform_alignment.h"

TransformAlignment fitAlignment(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                                KorvoHDRMergeOptions::AlignModel model)
{
    Q_UNUSED(exposures);
    Q_UNUSED(model);
    TransformAlignment fit;
    fit.placement.offsets = offsets;
    return fit;
}
