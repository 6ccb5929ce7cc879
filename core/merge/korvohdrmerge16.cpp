/*
 * Merges a bracket at 16 bits per channel on the CPU. Ghost removal is refused, and the bracket is
 * checked as the 8-bit merge checks it. Offsets optionally come from estimateBracketOffsets, and
 * combineExposures16Cpu reads each exposure at its offset into a new RGBX64 image. The report gets
 * the offsets, the alignment's backend and time, and the combination's time, with no ghost-removal
 * stage.
 */
#include "KorvoHDRMerge.h"

#include "core/merge/hdr_combine16_cpu.h"
#include "core/merge/merge_pipeline.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

bool KorvoHDRMerge::merge16(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                            QImage& result, QString& error, KorvoHDRMergeReport* report)
{
    if (report)
        report->clear();
    if (options.deghost()) {
        error += QObject::tr("Ghost removal is not available for 16-bit results.");
        return false;
    }
    if (!checkBracket(images, error))
        return false;

    // The offsets come from the 8-bit alignment (on a GPU when asked); the
    // combination reads every exposure where its offset puts it.
    MergeReport inner;
    // One zero offset per exposure when alignment is off.
    QVector<QPoint> offsets(images.size(), QPoint(0, 0));
    if (options.alignImages()) {
        if (!estimateBracketOffsets(images, error, options.useGpu(), &inner))
            return false;
        offsets = inner.offsets;
    }

    QElapsedTimer clock;
    clock.start();
    QImage merged(images[0].size(), QImage::Format_RGBX64);
    if (merged.isNull()) {
        error += QObject::tr("Not enough memory to merge these pictures.");
        return false;
    }
    QList<const QImage*> exposures;
    for (const QImage& image : images)
        exposures.append(&image);
    combineExposures16Cpu(exposures, offsets, merged);
    // result is replaced only after the combination has been written, so every refusal above
    // leaves it as it was.
    result = merged;

    if (report) {
        report->setOffsets(QList<QPoint>(offsets.cbegin(), offsets.cend()));
        report->setBackend(inner.backend);
        if (inner.fellBack)
            report->setGpuFallback(inner.failedCall);
        report->setStageMs(KorvoHDRMergeReport::AlignStage, inner.alignMs);
        report->setStageMs(KorvoHDRMergeReport::CombineStage, clock.elapsed());
    }
    return true;
}
