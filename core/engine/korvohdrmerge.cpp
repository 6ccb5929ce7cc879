#include "KorvoHDRMerge.h"

#include "core/engine/merge_backend.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

// The merge entry: checks the bracket, reads it as 32-bit words, picks the
// backend once (merge_backend.h), aligns, combines, runs the post-steps and
// fills the report.

namespace {

QString outOfMemoryMessage()
{
    return QObject::tr("Not enough memory to merge these pictures.");
}

// The refusals shared by every entry that takes a bracket; each ends the call.
bool checkBracket(const QList<QImage>& images, QString& error)
{
    const int n = int(images.size());
    if (n < 2 || n > 5) {
        error += QObject::tr("You need to add 2~5 images to merge");
        return false;
    }
    for (const QImage& image : images) {
        if (image.width() == 0 || image.height() == 0) {
            error += QObject::tr("Pictures shall not be empty.");
            return false;
        }
    }
    for (int i = 1; i < n; ++i) {
        if (images[i].width() != images[0].width() || images[i].height() != images[0].height()) {
            error += QObject::tr("Pictures shall be in same size.");
            return false;
        }
    }
    return true;
}

bool isWord32(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
}

// The exposures as the backends read them: 32-bit words. Shallow copies, so
// pixels stay shared with the caller; other formats are converted here.
bool readAsWords(const QList<QImage>& images, QList<QImage>& exposures, QString& error)
{
    for (const QImage& image : images) {
        exposures.append(isWord32(image.format()) ? image
                                                  : image.convertToFormat(QImage::Format_RGB32));
        if (exposures.last().isNull()) {
            error += outOfMemoryMessage();
            return false;
        }
    }
    return true;
}

} // namespace

KorvoHDRMerge::KorvoHDRMerge() = default;
KorvoHDRMerge::~KorvoHDRMerge() = default;
KorvoHDRMerge& KorvoHDRMerge::operator=(const KorvoHDRMerge&) = default;

bool KorvoHDRMerge::merge(QList<QImage>& images, QList<float> /*values*/, QImage& result,
                          QString& error, bool useGpu, bool alignImages)
{
    return merge(images, KorvoHDRMergeOptions(useGpu, alignImages), result, error, nullptr);
}

bool KorvoHDRMerge::merge(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                          QImage& result, QString& error, KorvoHDRMergeReport* report)
{
    KorvoHDRMergeReport unread;
    KorvoHDRMergeReport& done = report ? *report : unread;
    done.clear();
    QList<QImage> exposures;
    if (!checkBracket(images, error) || !readAsWords(images, exposures, error))
        return false;
    BackendChoice backend(options.useGpu());
    QElapsedTimer clock;
    clock.start();

    QVector<QPoint> offsets(exposures.size(), QPoint(0, 0));
    if (options.alignImages())
        offsets = backend.estimateOffsets(exposures);
    done.setOffsets(offsets);
    done.setStageMs(KorvoHDRMergeReport::AlignStage, clock.restart());

    QImage merged(exposures[0].size(), QImage::Format_RGB32);
    if (merged.isNull()) {
        backend.describe(done);
        error += outOfMemoryMessage();
        return false;
    }
    backend.combine(exposures, offsets, merged);
    done.setStageMs(KorvoHDRMergeReport::CombineStage, clock.restart());
    backend.describe(done);

    // Post-steps run here, on the CPU, in this order. Each sees the exposures
    // as they were combined (exposure k lies at offsets[k]), the offsets and
    // the merged picture, may change the picture, and writes its part of the
    // report (its time under its stage). Ghost removal, when options.deghost()
    // is on, is the first of them.

    result = merged;
    return true;
}

bool KorvoHDRMerge::estimateOffsets(const QList<QImage>& images, bool useGpu,
                                    QList<QPoint>& offsets, QString& error,
                                    KorvoHDRMergeReport* report)
{
    KorvoHDRMergeReport unread;
    KorvoHDRMergeReport& done = report ? *report : unread;
    done.clear();
    QList<QImage> exposures;
    if (!checkBracket(images, error) || !readAsWords(images, exposures, error))
        return false;
    BackendChoice backend(useGpu);
    QElapsedTimer clock;
    clock.start();
    offsets = backend.estimateOffsets(exposures);
    done.setOffsets(offsets);
    done.setStageMs(KorvoHDRMergeReport::AlignStage, clock.elapsed());
    backend.describe(done);
    return true;
}
