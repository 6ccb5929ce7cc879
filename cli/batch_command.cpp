#include "cli/batch_command.h"

#include "cli/batch_frames.h"
#include "cli/batch_pipeline.h"
#include "cli/batch_report.h"
#include "cli/command_line.h"
#include "cli/output_checks.h"

#include <KorvoHDRBracketGrouper.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};

// The first Ctrl-C lets the bracket being written finish; a second one ends
// the program at once (atomic writes still leave no half-written output).
void requestStop(int)
{
    stopRequested = true;
    std::signal(SIGINT, SIG_DFL);
}

QList<BatchFrameFacts> inCaptureOrder(const QList<BatchFrameFacts>& frames)
{
    QList<KorvoHDRBatchFrame> plain;
    for (const BatchFrameFacts& f : frames)
        plain.append(f.frame);
    QHash<QString, BatchFrameFacts> byPath;
    for (const BatchFrameFacts& f : frames)
        byPath.insert(f.frame.path, f);
    QList<BatchFrameFacts> ordered;
    for (const KorvoHDRBatchFrame& f : KorvoHDRBracketGrouper::captureOrder(plain))
        ordered.append(byPath.value(f.path));
    return ordered;
}

// The summary alone, for a batch that ends before any group: with --json
// still one JSON object on standard output.
int endEarly(const BatchOptions& o, BatchTally& tally, const QElapsedTimer& clock, QTextStream& out,
             QTextStream& err)
{
    tally.elapsedMs = clock.elapsed();
    if (!o.json)
        printLeftOut(tally.leftOut, err);
    err << "korvohdr: " << tally.error << Qt::endl;
    if (o.json)
        out << QJsonDocument(tally.json()).toJson(QJsonDocument::Compact) << Qt::endl;
    return ExitInputRefused;
}

} // namespace

int runBatchCommand(const BatchOptions& o, QTextStream& out, QTextStream& err)
{
    QElapsedTimer clock;
    clock.start();
    BatchTally tally;
    // The folder first, as merge checks its output's: a batch that cannot
    // write its results must not decode a single frame.
    if (!checkBatchFolder(o.outputDir, !o.dryRun, tally.error))
        return endEarly(o, tally, clock, out, err);
    const QStringList files = collectPictureFiles(o.inputs, tally.leftOut);
    const QList<BatchFrameFacts> frames = inCaptureOrder(readFrameFacts(files, tally.leftOut));
    if (frames.isEmpty()) {
        tally.error = QStringLiteral("no picture files in %1").arg(o.inputs.join(QStringLiteral(", ")));
        return endEarly(o, tally, clock, out, err);
    }
    if (!o.json)
        printLeftOut(tally.leftOut, err);

    stopRequested = false;
    std::signal(SIGINT, requestStop);
    ProgressLine progressLine(!o.json && isatty(fileno(stderr)));
    const auto done = [&](const GroupOutcome& outcome) {
        tally.add(outcome);
        progressLine.clear();
        if (o.json) {
            out << QJsonDocument(groupJson(outcome, o.fusion)).toJson(QJsonDocument::Compact) << Qt::endl;
        } else {
            printGroup(outcome, out);
            if (outcome.status == GroupOutcome::Failed)
                err << "korvohdr: " << outcome.error << Qt::endl;
        }
    };
    const auto progress = [&](const BatchProgress& p) { progressLine.update(p); };
    const bool complete = runBatchPipeline(o, frames, done, progress, stopRequested);
    std::signal(SIGINT, SIG_DFL);
    progressLine.clear();

    tally.interrupted = !complete;
    tally.elapsedMs = clock.elapsed();
    if (o.json)
        out << QJsonDocument(tally.json()).toJson(QJsonDocument::Compact) << Qt::endl;
    else
        out << tally.text() << Qt::endl;
    return tally.ok() ? ExitOk : ExitInputRefused;
}
