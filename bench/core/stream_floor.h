#ifndef KORVOHDR_BENCH_STREAM_FLOOR_H
#define KORVOHDR_BENCH_STREAM_FLOOR_H

// The machine's floor for a merge: one pass on every core that reads every
// pixel of every exposure and writes every output pixel (their OR), each core
// a band of rows as the merge splits them. No merge can be faster than
// streaming its data.

#include <QtCore/QList>
#include <QtGui/QImage>

// Exposures: 32-bit words, of the result's size (Format_RGB32).
void streamFloor(const QList<QImage>& exposures, QImage& result);

#endif // KORVOHDR_BENCH_STREAM_FLOOR_H
