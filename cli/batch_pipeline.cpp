#include "cli/batch_pipeline.h"

#include "cli/frame_pool.h"
#include "cli/lightness_order.h"
#include "cli/output_checks.h"

#include <KorvoHDRBracketGrouper.h>
#include <KorvoHDRImageFile.h>
#include <KorvoHDRMerge.h>
#include <KorvoHDRRawMerge.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtGui/QColorSpace>

#include <optional>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int kDecodesAtOnce = 2;
constexpr int kMostExposures = 9; // a bracket merges at most this many frames

// A batch asks for the same blocks of a few MiB bracket after bracket (a
// file's bytes, the alignment's bit planes, the encoder's bands). The C
// library serves blocks from 128 KiB on with fresh mappings, or hands the
// top of a heap back to the kernel once freed, so every bracket faulted in
// and cleared those pages again (two thirds of the batch's page faults; six
// brackets of 5 x 12 MP: 0.06 s of system time). Blocks below 32 MiB now
// come from the heaps, and freed memory stays there for the next bracket;
// frames, results and grey images are larger or kept by their own pools.
void keepFreedBlocks()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

struct DecodedFrame
{
    QImage image;
    QString error;
    KorvoHDRSceneSignature scene;
    qint64 ms = 0;
};

// With alignment, the frame's part of it is done here, beside the other
// decode: the merge then only searches.
DecodedFrame decodeFrame(const QString& path, bool keepPixels, bool align, FramePool& pool)
{
    QElapsedTimer clock;
    clock.start();
    DecodedFrame d;
    // The scene test reads the picture reduced by block means; a dry run
    // needs nothing else, and a JPEG is then decoded small (DCT scaling).
    if (!keepPixels)
        d.scene = KorvoHDRSceneSignature::fromFile(path, &d.error);
    else if (align)
        d.scene = KorvoHDRSceneSignature::readPreparingAlignment(path, d.image, d.error, pool.take());
    else if (KorvoHDRImageFile::read(path, d.image, d.error, 8, pool.take()))
        d.scene = KorvoHDRSceneSignature::fromDecodedFile(d.image);
    d.ms = clock.elapsed();
    return d;
}

struct MergeJob
{
    QStringList paths;       // darkest to brightest
    QList<QImage> exposures; // the same, decoded (none for a DNG)
    QString referencePath;   // whose metadata the output keeps
    QString output;
};

// The frames promised to the pool when the job was queued go back on every
// way out, failures too: a decode may be waiting for them.
class FramesBack
{
public:
    FramesBack(FramePool& pool, QList<QImage>& frames) : m_pool(pool), m_frames(frames) {}
    ~FramesBack() { m_pool.give(m_frames); }
    FramesBack(const FramesBack&) = delete;
    FramesBack& operator=(const FramesBack&) = delete;

private:
    FramePool& m_pool;
    QList<QImage>& m_frames;
};

void mergeAndWrite(const BatchOptions& o, MergeJob job, GroupOutcome& outcome, FramePool& pool)
{
    const FramesBack framesBack(pool, job.exposures);
    QElapsedTimer clock;
    clock.start();
    KorvoHDRMergeOptions mergeOptions(false, o.align);
    if (o.format == QLatin1String("dng")) {
        // Raw frames merged as mosaics, written atomically by the library.
        if (!o.overwrite && QFileInfo::exists(job.output)) {
            outcome.status = GroupOutcome::Skipped;
            return;
        }
        const bool written = KorvoHDRRawMerge::mergeToDng(job.paths, mergeOptions, job.output,
                                                          outcome.error, &outcome.report);
        outcome.mergeMs = clock.elapsed();
        outcome.status = written ? GroupOutcome::Merged : GroupOutcome::Failed;
        return;
    }
    mergeOptions.setDeghost(o.deghost);
    if (o.fusion)
        mergeOptions.setMethod(KorvoHDRMergeOptions::Fusion);
    mergeOptions.setAlignModel(o.alignModel);
    QImage result;
    const bool merged = o.depth == 16
        ? KorvoHDRMerge::merge16(job.exposures, mergeOptions, result, outcome.error, &outcome.report)
        : KorvoHDRMerge::merge(job.exposures, mergeOptions, result, outcome.error, &outcome.report);
    outcome.mergeMs = clock.restart();
    if (!merged) {
        outcome.status = GroupOutcome::Failed;
        return;
    }
    if (job.exposures[0].colorSpace().isValid())
        result.setColorSpace(job.exposures[0].colorSpace());
    pool.give(job.exposures); // not needed while the result is encoded
    KorvoHDRImageWriteOptions writeOptions;
    writeOptions.setQuality(o.quality);
    writeOptions.setDepth(o.depth);
    writeOptions.setCompression(o.compression);
    writeOptions.setMetadataSource(job.referencePath);
    // Checked again right before writing: another program may have made it.
    if (!o.overwrite && QFileInfo::exists(job.output)) {
        outcome.status = GroupOutcome::Skipped;
        return;
    }
    QString writeWarning;
    const bool written = KorvoHDRImageFile::write(job.output, result, writeOptions, outcome.error,
                                                  &writeWarning);
    if (!writeWarning.isEmpty())
        outcome.warning += (outcome.warning.isEmpty() ? QString() : QStringLiteral("; ")) + writeWarning;
    outcome.writeMs = clock.elapsed();
    outcome.status = written ? GroupOutcome::Merged : GroupOutcome::Failed;
}

class Pipeline
{
public:
    Pipeline(const BatchOptions& o, const QList<BatchFrameFacts>& frames,
             const std::function<void(const GroupOutcome&)>& done,
             const std::function<void(const BatchProgress&)>& progress,
             const std::atomic<bool>& stop)
        : o(o), frames(frames), done(done), progress(progress), stop(stop)
    {
        for (const BatchFrameFacts& f : frames) {
            exifByPath.insert(f.frame.path, f.exif);
            framePaths.append(f.frame.path);
        }
        decoders.setMaxThreadCount(kDecodesAtOnce + 1);
        merger.setMaxThreadCount(1);
        grouper.setGapSeconds(o.gapSeconds);
        grouper.setRunLength(o.count);
        state.framesTotal = int(frames.size());
        QList<KorvoHDRBatchFrame> plain;
        for (const BatchFrameFacts& f : frames)
            plain.append(f.frame);
        for (const KorvoHDRBracketGroup& g : grouper.group(plain))
            state.bracketsExpected += g.kind == KorvoHDRBracketGroup::Bracket;
    }

    bool run()
    {
        const int n = int(frames.size());
        std::vector<QFuture<DecodedFrame>> decoding;
        decoding.resize(size_t(n));
        int next = 0;
        const auto submit = [&]() {
            const QString path = frames[next].frame.path;
            // A DNG is merged from the raw files themselves.
            const bool keep = !o.dryRun && o.format != QLatin1String("dng");
            const bool align = o.align;
            FramePool* pool = &framePool;
            decoding[size_t(next)] = QtConcurrent::run(&decoders, [path, keep, align, pool]() {
                return decodeFrame(path, keep, align, *pool);
            });
            ++next;
        };
        // Two frames decode while the grouping looks at the one before them.
        while (next < std::min(n, kDecodesAtOnce))
            submit();
        bool complete = true;
        for (int i = 0; i < n; ++i) {
            if (stop) {
                complete = false;
                break;
            }
            DecodedFrame d = decoding[size_t(i)].result();
            decoding[size_t(i)] = QFuture<DecodedFrame>();
            if (next < n)
                submit();
            // The last frame would decode alone at the end, the other core
            // idle (the brackets before it are merged by then): it decodes
            // beside the two before it, which then take a little longer.
            if (next == n - 1)
                submit();
            KorvoHDRBatchFrame frame = frames[i].frame;
            frame.scene = d.scene;
            held.insert(frame.path, d);
            ++state.framesRead;
            progress(state);
            for (const KorvoHDRBracketGroup& g : grouper.addFrame(frame))
                handle(g);
        }
        if (complete) {
            for (const KorvoHDRBracketGroup& g : grouper.finish())
                handle(g);
        }
        decoders.waitForDone();
        finishMerge();
        return complete && !stop;
    }

private:
    void handle(const KorvoHDRBracketGroup& g)
    {
        GroupOutcome outcome;
        outcome.number = ++groupNumber;
        outcome.group = g;
        for (const KorvoHDRBatchFrame& f : g.frames)
            outcome.exif.append(exifByPath.value(f.path));
        if (g.kind != KorvoHDRBracketGroup::Bracket) {
            release(g);
            report(outcome);
            return;
        }
        const QFileInfo first(g.frames.first().path);
        outcome.output = QDir(o.outputDir).filePath(first.completeBaseName() + QStringLiteral("_hdr.")
                                                    + o.format);
        orderByLightnessWhenExifLies(outcome);
        const KorvoHDRBracketGroup& picked = outcome.group;
        MergeJob job;
        job.output = outcome.output;
        job.referencePath = picked.frames[picked.picked[(picked.picked.size() - 1) / 2]].path;
        for (int index : picked.picked) {
            job.paths.append(picked.frames[index].path);
            const DecodedFrame d = held.value(picked.frames[index].path);
            outcome.readMs += d.ms;
            if (!d.error.isEmpty() && outcome.error.isEmpty())
                outcome.error = d.error;
            job.exposures.append(d.image);
        }
        release(g);
        const QString key = QFileInfo(outcome.output).absoluteFilePath();
        QString refusal;
        if (!outcome.error.isEmpty()) {
            outcome.status = GroupOutcome::Failed;
        } else if (!checkOutputTarget(outcome.output, framePaths, refusal)) {
            // A link, a frame of the batch or a special file: never written,
            // with or without --overwrite.
            outcome.status = GroupOutcome::Failed;
            outcome.error = refusal;
        } else if (outputsClaimed.contains(key)) {
            // Two brackets whose first frames share a name (from two folders):
            // the second must not replace what the first just wrote.
            outcome.status = GroupOutcome::Failed;
            outcome.error = QStringLiteral("%1: already written by an earlier bracket of this batch")
                                .arg(outcome.output);
        } else if (!o.overwrite && QFileInfo::exists(outcome.output)) {
            outcome.status = GroupOutcome::Skipped;
        } else if (o.dryRun) {
            outcome.status = GroupOutcome::Planned;
        }
        outputsClaimed.insert(key);
        if (outcome.status != GroupOutcome::NotMerged) {
            report(outcome);
            return;
        }
        // One bracket merges while the next is read; the one after waits.
        finishMerge();
        if (stop) {
            interruptedBefore = true;
            return;
        }
        merging.emplace(outcome);
        GroupOutcome* target = &*merging;
        const BatchOptions options = o;
        FramePool* pool = &framePool;
        // A plain mean is over in a moment, on both cores: the next decodes
        // may wait for its frames. Fusion, ghost removal and 16-bit results
        // take longer, partly on one core, and the decodes go on beside them.
        if (!o.fusion && !o.deghost && o.depth == 8)
            framePool.expect(job.exposures.size());
        mergeFuture = QtConcurrent::run(&merger, [options, job = std::move(job), target, pool]() mutable {
            mergeAndWrite(options, std::move(job), *target, *pool);
        });
    }

    // The grouper picks the exposures darkest first by their EXIF; when the
    // frames' lightness plainly says otherwise the pixels win (see
    // checkLightnessOrder), and the group's listing says so.
    void orderByLightnessWhenExifLies(GroupOutcome& outcome)
    {
        KorvoHDRBracketGroup& g = outcome.group;
        QList<double> exposures, lightness;
        QStringList names;
        for (int index : g.picked) {
            const KorvoHDRBatchFrame& f = g.frames[index];
            if (f.relativeExposure <= 0.0)
                return; // no EXIF order to contradict
            exposures.append(f.relativeExposure);
            lightness.append(held.value(f.path).scene.lightness());
            names.append(f.path);
        }
        const LightnessVerdict verdict = checkLightnessOrder(exposures, lightness, names);
        if (!verdict.contradicted)
            return;
        QList<int> byLightness;
        for (int k : verdict.order)
            byLightness.append(g.picked[k]);
        g.picked = byLightness;
        outcome.warning = verdict.warning;
    }

    void finishMerge()
    {
        if (!merging)
            return;
        mergeFuture.waitForFinished();
        GroupOutcome outcome = *merging;
        merging.reset();
        report(outcome);
        const QList<GroupOutcome> after = std::exchange(waiting, {});
        for (const GroupOutcome& later : after)
            report(later);
    }

    void release(const KorvoHDRBracketGroup& g)
    {
        for (const KorvoHDRBatchFrame& f : g.frames)
            held.remove(f.path);
    }

    void report(const GroupOutcome& outcome)
    {
        if (merging) { // groups are reported in order: after the one merging
            waiting.append(outcome);
            return;
        }
        ++state.groupsDone;
        if (outcome.group.kind == KorvoHDRBracketGroup::Bracket)
            ++state.bracketsDone;
        state.bracketsExpected = std::max(state.bracketsExpected, state.bracketsDone);
        done(outcome);
        progress(state);
    }

    const BatchOptions& o;
    const QList<BatchFrameFacts>& frames;
    const std::function<void(const GroupOutcome&)>& done;
    const std::function<void(const BatchProgress&)>& progress;
    const std::atomic<bool>& stop;

    QThreadPool decoders;
    QThreadPool merger;
    FramePool framePool{kMostExposures};
    KorvoHDRBracketGrouper grouper;
    QHash<QString, KorvoHDRExposureInfo> exifByPath;
    QStringList framePaths;
    QHash<QString, DecodedFrame> held; // frames of the group still open
    QSet<QString> outputsClaimed;
    std::optional<GroupOutcome> merging;
    QList<GroupOutcome> waiting; // found while `merging` runs, reported after it
    QFuture<void> mergeFuture;
    BatchProgress state;
    int groupNumber = 0;
    bool interruptedBefore = false;
};

} // namespace

bool runBatchPipeline(const BatchOptions& options, const QList<BatchFrameFacts>& frames,
                      const std::function<void(const GroupOutcome&)>& done,
                      const std::function<void(const BatchProgress&)>& progress,
                      const std::atomic<bool>& stop)
{
    if (!options.dryRun)
        keepFreedBlocks();
    return Pipeline(options, frames, done, progress, stop).run();
}
