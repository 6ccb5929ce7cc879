#include "KorvoHDRMerge.h"

#include "core/merge/merge_pipeline.h"

KorvoHDRMerge::KorvoHDRMerge() = default;
KorvoHDRMerge::~KorvoHDRMerge() = default;
KorvoHDRMerge& KorvoHDRMerge::operator=(const KorvoHDRMerge&) = default;

bool KorvoHDRMerge::merge(QList<QImage>& images, QList<float> /*values*/, QImage& result,
                          QString& error, bool useGpu, bool alignImages)
{
    return mergeExposures(images, result, error, useGpu, alignImages, nullptr);
}
