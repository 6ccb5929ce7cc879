/*
 * Prints benchmark rows as one Markdown table. Each time goes through milliseconds and each
 * quotient through ratio. Both print a dash for a negative, unmeasured value, so a row may leave
 * any time out.
 */
#include "bench_table.h"

namespace {

QString milliseconds(double ms)
{
    if (ms < 0.0)
        return QStringLiteral("-");
    // Whole milliseconds from 100 up, one decimal below: 123.4 prints 123, while 12.34 prints
    // 12.3.
    return ms >= 100.0 ? QString::number(ms, 'f', 0) : QString::number(ms, 'f', 1);
}

QString ratio(double numerator, double denominator)
{
    // A zero denominator prints a dash rather than dividing by zero.
    if (numerator < 0.0 || denominator <= 0.0)
        return QStringLiteral("-");
    const double r = numerator / denominator;
    // Two decimals under ten and none above: 3.456 prints 3.46, while 12.6 prints 13.
    return r >= 10.0 ? QString::number(r, 'f', 0) : QString::number(r, 'f', 2);
}

} // namespace

void printBenchTable(const QList<BenchRow>& rows, QTextStream& out)
{
    out << "| case | literal ms | ours ms | floor touched / fresh, or OpenCV ms "
           "| literal ÷ ours | ours ÷ floor touched / fresh, or OpenCV ÷ ours "
           "| identical to literal |\n";
    out << "|---|---:|---:|---:|---:|---:|---|\n";
    for (const BenchRow& row : rows) {
        QString other = milliseconds(row.otherMs);
        QString second = QStringLiteral("-");
        // A floor row shows both floors, the touched result's and the fresh one's, and divides
        // ours by each. An OpenCV row divides OpenCV by ours instead, so a value above one means
        // ours was faster.
        if (row.otherMs >= 0.0 && row.otherIsFloor) {
            other = QStringLiteral("%1 / %2 (floor)")
                        .arg(milliseconds(row.otherMs), milliseconds(row.freshFloorMs));
            second = QStringLiteral("ours÷floor %1 / %2")
                         .arg(ratio(row.oursMs, row.otherMs), ratio(row.oursMs, row.freshFloorMs));
        } else if (row.otherMs >= 0.0) {
            other += QStringLiteral(" (OpenCV)");
            second = QStringLiteral("OpenCV÷ours %1").arg(ratio(row.otherMs, row.oursMs));
        }
        out << "| " << row.name << " | " << milliseconds(row.literalMs) << " | "
            << milliseconds(row.oursMs) << " | " << other << " | "
            << ratio(row.literalMs, row.oursMs) << " | " << second << " | " << row.identical
            << " |\n";
    }
    out.flush();
}
