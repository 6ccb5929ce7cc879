#ifndef KORVOHDR_PRESENT_ROWS_H
#define KORVOHDR_PRESENT_ROWS_H

#include "core/common/result_memory.h"

#include <QtGui/QImage>

#include <algorithm>

// Makes a fresh picture's pages present (prefaultRows) a few MiB at a call.
// The kernel holds the process's memory map for reading during each call,
// and a thread that maps or unmaps memory meanwhile (another decode taking
// its file's bytes or letting them go) waits for the whole call: one call
// for a 96 MB frame kept the other core idle for 40 to 150 ms at a time.
inline void makeRowsPresentInSteps(const QImage& image)
{
    constexpr qsizetype kStepBytes = qsizetype(4) << 20;
    const int height = image.height();
    const int rows = int(std::max<qsizetype>(1, kStepBytes / std::max<qsizetype>(1, image.bytesPerLine())));
    for (int y = 0; y < height; y += rows)
        prefaultRows(image, y, std::min(height, y + rows));
}

#endif // KORVOHDR_PRESENT_ROWS_H
