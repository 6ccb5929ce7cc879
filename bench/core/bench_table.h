#ifndef KORVOHDR_BENCH_TABLE_H
#define KORVOHDR_BENCH_TABLE_H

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
    double otherMs = -1.0;   // the floor (merge) or OpenCV (alignment)
    bool otherIsFloor = true;
    QString identical;       // "yes", "NO" or a remark
};

// The rows as a Markdown table: case, the three times and the two ratios
// (literal / ours, and ours / floor or OpenCV / ours).
void printBenchTable(const QList<BenchRow>& rows, QTextStream& out);

#endif // KORVOHDR_BENCH_TABLE_H
