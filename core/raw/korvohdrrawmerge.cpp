/*
 * Public entry points over the raw pipeline, each turning std::bad_alloc into a message instead of
 * letting it escape. mergeToDng first checks the output target against the inputs. It then reads
 * the bracket, aligns it when asked, and refines the relative exposures against the offsets. It
 * builds merge frames that point into the bracket and streams merged rows straight into writeDng,
 * then fills the report with the offsets, transforms and stage times.
 */
#include <KorvoHDRRawMerge.h>

#include "core/io/output_target.h"
#include "core/raw/dng_writer.h"
#include "core/raw/exposure_ratios.h"
#include "core/raw/raw_alignment.h"
#include "core/raw/raw_bracket.h"
#include "core/raw/raw_develop.h"
#include "core/raw/raw_merge.h"
#include "core/raw/synthetic_raw.h"

#include <QtCore/QElapsedTimer>

#include <new>

using namespace korvohdr;

bool KorvoHDRRawMerge::isRawFile(const QString& path)
{
    return korvohdr::isRawFile(path);
}

QSize KorvoHDRRawMerge::mosaicSize(const QString& path)
{
    RawFrameInfo info;
    QString error;
    // `error` is not used; a frame whose size cannot be read yields a null QSize.
    if (!readRawFrameSize(path, info))
        return QSize();
    return QSize(info.width, info.height);
}

bool KorvoHDRRawMerge::mergeToDng(const QStringList& paths, const KorvoHDRMergeOptions& options,
                                  const QString& dngPath, QString& error, KorvoHDRMergeReport* report)
{
    if (report)
        report->clear();
    // The same rule as every picture written: never over an input, never
    // through a symbolic link.
    const QString refusal = outputTargetMessage(dngPath, checkOutputTarget(dngPath, paths));
    if (!refusal.isEmpty()) {
        error = refusal;
        return false;
    }
    try {
        RawBracket bracket;
        if (!readRawBracket(paths, bracket, error))
            return false;
        QElapsedTimer clock;
        clock.start();
        // Zero offsets by default, so an unaligned merge uses the frames as they were read.
        QList<QPoint> offsets(paths.size(), QPoint(0, 0));
        if (options.alignImages() && !alignRawFrames(bracket, offsets, error))
            return false;
        // restart returns the alignment time and resets the clock, so CombineStage covers the
        // refinement, the merge and the DNG writing.
        const qint64 alignMs = options.alignImages() ? clock.restart() : 0;
        refineRelativeExposures(bracket, offsets);

        std::vector<RawMergeFrame> frames;
        for (int k = 0; k < paths.size(); ++k) {
            RawMergeFrame f;
            // The frames hold pointers into the bracket's vectors, which stay in place while the
            // bracket lives in this scope.
            f.info = &bracket.infos[size_t(k)];
            f.mosaic = &bracket.mosaics[size_t(k)];
            f.relativeExposure = bracket.relativeExposures[k];
            f.dx = offsets[k].x();
            f.dy = offsets[k].y();
            frames.push_back(f);
        }
        // The second argument is the middle index: 3 paths give 1, 4 give 1, and 1 gives 0.
        const RawMosaicMerge merge(frames, (int(paths.size()) - 1) / 2);
        const bool written = writeDng(dngPath, merge.resultInfo(),
                                      [&merge](int first, int count, std::uint16_t* rows) {
                                          // Each band is merged only when writeDng asks for it, so
                                          // the merged mosaic is never held whole.
                                          merge.mergeRows(first, count, rows);
                                          return true;
                                      },
                                      error);
        if (report) {
            report->setBackend(QStringLiteral("cpu"));
            // Offsets are reported only when the DNG was written; the transforms are the negated
            // offsets either way.
            report->setOffsets(written ? offsets : QList<QPoint>());
            QList<QTransform> transforms;
            for (const QPoint& p : offsets)
                transforms.append(QTransform::fromTranslate(-p.x(), -p.y()));
            report->setTransforms(transforms);
            report->setStageMs(KorvoHDRMergeReport::AlignStage, alignMs);
            report->setStageMs(KorvoHDRMergeReport::CombineStage, clock.elapsed());
        }
        return written;
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Not enough memory to merge these raw frames.");
        return false;
    }
}

bool KorvoHDRRawMerge::writeSyntheticRaw(const QString& path, const QImage& picture,
                                         const KorvoHDRExposureInfo& exposure, QString& error,
                                         double gamma)
{
    try {
        return writeSyntheticRawFrame(path, picture, exposure, gamma, error);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("%1: not enough memory to write it").arg(path);
        return false;
    }
}

bool KorvoHDRRawMerge::develop(const QString& path, QImage& image, QString& error, int depth)
{
    try {
        return developRawFile(path, image, error, depth);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("%1: not enough memory to develop it").arg(path);
        return false;
    }
}
