#ifndef KORVOHDR_BATCH_REPORT_H
#define KORVOHDR_BATCH_REPORT_H

#include "cli/batch_pipeline.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QTextStream>

// The listing of one group for people: its frames with their exposures, why
// it ended, and what became of it.
void printGroup(const GroupOutcome& outcome, QTextStream& out);

// The same as one JSON object (a line of JSON Lines); "method" names the
// merge's method (fusion or the weighted mean).
QJsonObject groupJson(const GroupOutcome& outcome, bool fusion = false);

// Counts what the groups became, for the closing summary and the exit code.
struct BatchTally
{
    int merged = 0;
    int failed = 0;
    int skipped = 0;
    int planned = 0;
    int singleShots = 0;
    int ungroupedFrames = 0;
    int frames = 0;
    bool interrupted = false;
    qint64 elapsedMs = 0;
    QString error;                // why the batch could not start
    QList<LeftOutFile> leftOut;   // files of the inputs not taken as frames
    bool ok() const;
    void add(const GroupOutcome& outcome);
    QJsonObject json() const;
    QString text() const;
};

// The files not taken, one line each for people: "<file>: left out: <why>".
void printLeftOut(const QList<LeftOutFile>& leftOut, QTextStream& err);

// One line on a terminal, rewritten in place: brackets done of the expected
// total, frames per second, time left.
class ProgressLine
{
public:
    explicit ProgressLine(bool enabled);
    void update(const BatchProgress& progress);
    void clear();

private:
    bool enabled;
    QElapsedTimer clock;
    qint64 lastDrawn = -1000;
    int width = 0;
};

#endif // KORVOHDR_BATCH_REPORT_H
