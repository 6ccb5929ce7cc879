#ifndef KORVOHDR_BENCH_TABLE_H
#define KORVOHDR_BENCH_TABLE_H

// The benchmark's results as one Markdown table, the one the README shows.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTextStream>

// One line of the benchmark's table. Times in milliseconds; a negative time
// means "not measured".
struct BenchRow
{
    QString name;
    double literalMs = -1.0;
    double oursMs = -1.0;
    double otherMs = -1.0;   // the floor into a touched result (merge) or OpenCV (alignment)
    double freshFloorMs = -1.0; // the floor into a fresh result (merge)
    bool otherIsFloor = true;
    QString identical;       // "yes", "NO" or a remark
};

// The rows as a Markdown table: case, the times and the ratios (literal /
// ours, and ours / each floor or OpenCV / ours).
void printBenchTable(const QList<BenchRow>& rows, QTextStream& out);

#endif // KORVOHDR_BENCH_TABLE_H
