#ifndef KORVOHDR_RAW_BRACKET_H
#define KORVOHDR_RAW_BRACKET_H

// A raw bracket read for merging: every frame checked against the first
// (camera, size, filter pattern) from its metadata before any photosite is
// unpacked, then the mosaics unpacked two at a time.

#include "core/raw/raw_frame.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <vector>

namespace korvohdr {

struct RawBracket
{
    std::vector<RawFrameInfo> infos;
    std::vector<RawMosaic> mosaics;
    // t x ISO / N^2 of each frame, comparable across the bracket.
    QList<double> relativeExposures;
};

// The metadata of every frame, checked; false with `error` naming the file.
bool readRawBracketInfo(const QStringList& paths, RawBracket& bracket, QString& error);

// readRawBracketInfo(), then the mosaics.
bool readRawBracket(const QStringList& paths, RawBracket& bracket, QString& error);

} // namespace korvohdr

#endif // KORVOHDR_RAW_BRACKET_H
