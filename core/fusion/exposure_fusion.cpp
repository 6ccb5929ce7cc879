#include "core/fusion/exposure_fusion.h"

#include "core/merge/hdr_combine16_cpu.h"
#include "core/merge/hdr_combine_cpu.h"

bool fuseExposures(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                   const FusionGuide& guide, QImage& result)
{
    Q_UNUSED(guide);
    if (result.format() == QImage::Format_RGBX64) {
        combineExposures16Cpu(exposures, placement.offsets, result);
        return true;
    }
    QList<QImage> words;
    for (const QImage* exposure : exposures)
        words.append(*exposure);
    combineExposuresCpu(words, placement.offsets, result);
    return true;
}
