#ifndef KORVOHDR_BENCH_STREAM_FLOOR_H
#define KORVOHDR_BENCH_STREAM_FLOOR_H

#include <QtCore/QList>
#include <QtGui/QImage>

// The machine's floor for a merge: one pass over every core that reads every
// pixel of every exposure and writes every output pixel (their OR), with the
// same row split as the merge. No merge can be faster than streaming its data.
void streamFloor(const QList<const QImage*>& exposures, QImage& result);

#endif // KORVOHDR_BENCH_STREAM_FLOOR_H
