#include "cli/batch_pipeline.h"

#include "cli/frame_pool.h"

#include <KorvoHDRBracketGrouper.h>
#include <KorvoHDRImageFile.h>
#include <KorvoHDRMerge.h>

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

namespace {

constexpr int kDecodesAtOnce = 2;

struct DecodedFrame
{
    QImage image;
    QString error;
    KorvoHDRSceneSignature scene;
    qint64 ms = 0;
};

DecodedFrame decodeFrame(const QString& path, bool keepPixels, FramePool& pool)
{
    QElapsedTimer clock;
    clock.start();
    DecodedFrame d;
    if (KorvoHDRImageFile::read(path, d.image, d.error, 8, pool.take()))
        d.scene = KorvoHDRSceneSignature::fromImage(d.image);
    if (!keepPixels)
        d.image = QImage();
    d.ms = clock.elapsed();
    return d;
}

struct MergeJob
{
    QList<QImage> exposures; // darkest to brightest
    QString referencePath;   // whose metadata the output keeps
    QString output;
};

void mergeAndWrite(const BatchOptions& o, MergeJob job, GroupOutcome& outcome, FramePool& pool)
{
    QElapsedTimer clock;
    clock.start();
    KorvoHDRMergeOptions mergeOptions(false, o.align);
    mergeOptions.setDeghost(o.deghost);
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
    writeOptions.setMetadataSource(job.referencePath);
    // Checked again right before writing: another program may have made it.
    if (!o.overwrite && QFileInfo::exists(job.output)) {
        outcome.status = GroupOutcome::Skipped;
        return;
    }
    const bool written = KorvoHDRImageFile::write(job.output, result, writeOptions, outcome.error,
                                                  &outcome.warning);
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
        for (const BatchFrameFacts& f : frames)
            exifByPath.insert(f.frame.path, f.exif);
        decoders.setMaxThreadCount(kDecodesAtOnce);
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
            const bool keep = !o.dryRun;
            FramePool* pool = &framePool;
            decoding[size_t(next)] = QtConcurrent::run(&decoders, [path, keep, pool]() {
                return decodeFrame(path, keep, *pool);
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
        MergeJob job;
        job.output = outcome.output;
        job.referencePath = g.frames[g.picked[(g.picked.size() - 1) / 2]].path;
        for (int index : g.picked) {
            const DecodedFrame d = held.value(g.frames[index].path);
            outcome.readMs += d.ms;
            if (!d.error.isEmpty() && outcome.error.isEmpty())
                outcome.error = d.error;
            job.exposures.append(d.image);
        }
        release(g);
        const QString key = QFileInfo(outcome.output).absoluteFilePath();
        if (!outcome.error.isEmpty()) {
            outcome.status = GroupOutcome::Failed;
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
        mergeFuture = QtConcurrent::run(&merger, [options, job, target, pool]() mutable {
            mergeAndWrite(options, std::move(job), *target, *pool);
        });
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
    FramePool framePool{kDecodesAtOnce};
    KorvoHDRBracketGrouper grouper;
    QHash<QString, KorvoHDRExposureInfo> exifByPath;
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
    return Pipeline(options, frames, done, progress, stop).run();
}
