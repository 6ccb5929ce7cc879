#include "cli/batch_command.h"

#include "cli/batch_frames.h"
#include "cli/batch_pipeline.h"
#include "cli/batch_report.h"
#include "cli/command_line.h"

#include <KorvoHDRBracketGrouper.h>

#include <QtCore/QDir>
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

} // namespace

int runBatchCommand(const BatchOptions& o, QTextStream& out, QTextStream& err)
{
    QElapsedTimer clock;
    clock.start();
    QStringList problems;
    const QStringList files = collectPictureFiles(o.inputs, problems);
    for (const QString& problem : problems)
        err << "korvohdr: " << problem << Qt::endl;
    if (files.isEmpty()) {
        err << "korvohdr: no picture files in " << o.inputs.join(QStringLiteral(", ")) << Qt::endl;
        return ExitInputRefused;
    }
    if (!o.dryRun && !QDir().mkpath(o.outputDir)) {
        err << "korvohdr: " << o.outputDir << ": cannot create the folder" << Qt::endl;
        return ExitInputRefused;
    }

    QList<BatchFrameFacts> frames = readFrameFacts(files);
    {
        QList<KorvoHDRBatchFrame> plain;
        for (const BatchFrameFacts& f : frames)
            plain.append(f.frame);
        const QList<KorvoHDRBatchFrame> ordered = KorvoHDRBracketGrouper::captureOrder(plain);
        QHash<QString, BatchFrameFacts> byPath;
        for (const BatchFrameFacts& f : frames)
            byPath.insert(f.frame.path, f);
        frames.clear();
        for (const KorvoHDRBatchFrame& f : ordered)
            frames.append(byPath.value(f.path));
    }

    stopRequested = false;
    std::signal(SIGINT, requestStop);
    ProgressLine progressLine(!o.json && isatty(fileno(stderr)));
    BatchTally tally;
    const auto done = [&](const GroupOutcome& outcome) {
        tally.add(outcome);
        progressLine.clear();
        if (o.json) {
            out << QJsonDocument(groupJson(outcome)).toJson(QJsonDocument::Compact) << Qt::endl;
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
    const bool ok = tally.failed == 0 && complete && problems.isEmpty();
    return ok ? ExitOk : ExitInputRefused;
}
