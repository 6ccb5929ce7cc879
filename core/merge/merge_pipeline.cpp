/*
 * Holds the 8-bit merge pipeline shared by the public entries. Each entry checks the bracket and
 * makes working copies in 32-bit words, converting where needed. It then either only estimates
 * chained offsets or runs the full merge: alignment, an RGB32 result, combination on the GPU with
 * the CPU as fallback, and optional ghost removal. Timings and the backend that ran go into
 * MergeReport. The GPU run record is reset before the GPU-capable steps and read afterwards, so it
 * describes this call alone.
 */
#include "core/merge/merge_pipeline.h"

#include "core/align/mtb_align.h"
#include "core/gpu/gpu_combine.h"
#include "core/gpu/gpu_run_record.h"
#include "core/merge/hdr_combine_cpu.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

#include <new>

namespace {

bool isWord32(QImage::Format format)
{
    // Only these two pass unchanged; every other format, premultiplied ARGB included, is converted
    // to RGB32 for the word-reading paths.
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
}

// The merge's private copies of the exposures, released on every path.
class WorkingCopies
{
public:
    ~WorkingCopies()
    {
        // Owns every copy; as a local of each entry it frees them on early returns too.
        qDeleteAll(list);
        list.clear();
    }
    QList<QImage*> list;
};

QString outOfMemoryMessage()
{
    return QObject::tr("Not enough memory to merge these pictures.");
}

} // namespace

// The refusals shared by every entry that takes a bracket; each ends the call.
bool checkBracket(const QList<QImage>& images, QString& error)
{
    const int n = int(images.size());
    // 2 to 5 exposures; the first failing check appends the only message.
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

namespace {

// Shallow copies: pixels stay shared with the caller until someone writes.
// The 32-bit paths read 4-byte words, so other formats are converted here.
bool makeWorkingCopies(const QList<QImage>& images, WorkingCopies& copies, QString& error)
{
    for (const QImage& image : images) {
        // nothrow new plus the null-image check turn both a failed allocation and a failed
        // conversion into the out-of-memory refusal.
        QImage* copy = new (std::nothrow)
            QImage(isWord32(image.format()) ? image : image.convertToFormat(QImage::Format_RGB32));
        if (copy == nullptr || copy->isNull()) {
            delete copy;
            error += outOfMemoryMessage();
            return false;
        }
        copies.list.append(copy);
    }
    return true;
}

// The backend that really ran the GPU steps of this call, "cpu" when none did
// or one of them fell back.
void reportBackend(bool useGpu, MergeReport* report)
{
    const GpuRunRecord record = gpuRunRecord();
    // A GPU counts as having run only when asked for, without fallback and with a named backend.
    // With useGpu false the result is "cpu", gpu false and fellBack false whatever the record
    // holds; failedCall is copied as recorded.
    const bool gpuRan = useGpu && !record.fellBack && !record.backend.isEmpty();
    report->backend = gpuRan ? record.backend : QStringLiteral("cpu");
    report->gpu = gpuRan;
    report->fellBack = useGpu && record.fellBack;
    report->failedCall = record.failedCall;
}

} // namespace

bool estimateBracketOffsets(const QList<QImage>& images, QString& error, bool useGpu,
                            MergeReport* report)
{
    WorkingCopies copies;
    if (!checkBracket(images, error) || !makeWorkingCopies(images, copies, error))
        return false;
    QElapsedTimer clock;
    clock.start();
    resetGpuRunRecord();
    // Without a report the offsets are worked out and dropped; only the bracket checks decide the
    // return value.
    const QVector<QPoint> offsets = estimateChainedOffsets(useGpu, copies.list);
    if (report) {
        report->alignMs = clock.elapsed();
        report->offsets = offsets;
        reportBackend(useGpu, report);
    }
    return true;
}

bool mergeExposures(const QList<QImage>& images, QImage& result, QString& error, bool useGpu,
                    bool alignImages, MergeReport* report, const DeghostRequest& deghost)
{
    WorkingCopies copies;
    if (!checkBracket(images, error) || !makeWorkingCopies(images, copies, error))
        return false;
    const int n = int(images.size());

    QElapsedTimer clock;
    clock.start();
    resetGpuRunRecord();
    // The CPU combination reads each exposure where its translation would put
    // it, so only the GPU path needs translated copies.
    const bool translatedCopies = alignImages && useGpu;
    QVector<QPoint> offsets(n, QPoint(0, 0));
    // On the CPU path alignment only measures offsets. On the GPU path alignExposures moves the
    // copies themselves and fills offsets, and its failure is reported as lack of memory.
    if (alignImages && !useGpu) {
        offsets = estimateChainedOffsets(false, copies.list);
    } else if (translatedCopies && !alignExposures(true, copies.list, &offsets)) {
        error += outOfMemoryMessage();
        return false;
    }

    const int width = copies.list[0]->width();
    const int height = copies.list[0]->height();
    result = QImage(width, height, QImage::Format_RGB32);
    if (result.isNull()) {
        error += outOfMemoryMessage();
        return false;
    }

    // alignMs covers alignment and the result's allocation.
    const qint64 alignMs = clock.restart();
    bool gpuRan = false;
    // When combineExposuresGpu returns false, the same copies go through the CPU combination. If
    // the copies are already translated it gets no offsets, which count as (0, 0).
    if (useGpu)
        gpuRan = combineExposuresGpu(copies.list, result);
    if (!gpuRan) {
        QList<const QImage*> exposures;
        for (const QImage* copy : copies.list)
            exposures.append(copy);
        combineExposuresCpu(exposures, translatedCopies ? QVector<QPoint>() : offsets, result);
    }
    const qint64 combineMs = clock.restart();

    DeghostOutcome ghosts;
    // removeGhosts gets the offsets together with whether the copies already carry them.
    if (deghost.enabled
        && !removeGhosts(QList<const QImage*>(copies.list.cbegin(), copies.list.cend()), offsets,
                         translatedCopies, deghostReferenceIndex(deghost.reference, n), result,
                         &ghosts)) {
        error += outOfMemoryMessage();
        return false;
    }

    if (report) {
        report->offsets = offsets;
        reportBackend(useGpu, report);
        report->alignMs = alignMs;
        report->combineMs = combineMs;
        // The clock was restarted after combining, so this is ghost removal's time alone.
        report->deghostMs = deghost.enabled ? clock.elapsed() : 0;
        report->deghost = ghosts;
    }
    return true;
}
