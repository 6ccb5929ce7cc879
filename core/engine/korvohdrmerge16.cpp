#include "KorvoHDRMerge.h"

#include "core/common/result_memory.h"
#include "core/engine/bracket_input.h"
#include "core/engine/merge_backend.h"
#include "core/engine/resource_guard.h"
#include "core/merge/hdr_combine16_cpu.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

bool KorvoHDRMerge::merge16(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                            QImage& result, QString& error, KorvoHDRMergeReport* report)
try {
    KorvoHDRMergeReport unread;
    KorvoHDRMergeReport& done = report ? *report : unread;
    done.clear();
    if (options.deghost()) {
        error += QObject::tr("Ghost removal is not available for 16-bit results.");
        return false;
    }
    if (!checkBracket(images, error))
        return false;

    // The offsets come from the 8-bit alignment (on a GPU when asked, and the
    // report names its backend); the combination runs on the CPU and reads
    // every exposure at its own depth where its offset puts it.
    BackendChoice backend(options.useGpu() && options.alignImages());
    QElapsedTimer clock;
    clock.start();
    QVector<QPoint> offsets(images.size(), QPoint(0, 0));
    if (options.alignImages()) {
        QList<QImage> words;
        if (!readAsWords(images, words, error))
            return false;
        offsets = backend.estimateOffsets(words);
    }
    done.setOffsets(offsets);
    done.setStageMs(KorvoHDRMergeReport::AlignStage, clock.restart());
    backend.describe(done);

    QImage merged = newResultImage(images[0].size(), QImage::Format_RGBX64);
    if (merged.isNull()) {
        error += outOfMemoryMessage();
        return false;
    }
    QList<const QImage*> exposures;
    for (const QImage& image : images)
        exposures.append(&image);
    combineExposures16Cpu(exposures, offsets, merged);
    done.setStageMs(KorvoHDRMergeReport::CombineStage, clock.elapsed());
    result = merged;
    return true;
} catch (...) {
    return refuseOutOfResources(error);
}
