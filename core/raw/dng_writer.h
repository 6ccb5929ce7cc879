#ifndef KORVOHDR_DNG_WRITER_H
#define KORVOHDR_DNG_WRITER_H

// Writes a colour filter mosaic as a DNG (16-bit unsigned photosites,
// uncompressed, in the main image directory), with the tags a raw developer
// needs to develop it: the CFA pattern, black and white levels, the colour
// matrix with its illuminant (D65), the as-shot neutral, the camera, and an
// EXIF directory with the exposure. The file is written whole or not at all:
// an existing file is replaced only by a complete new one.

#include "core/raw/raw_frame.h"

#include <functional>

namespace korvohdr {

// Fills `rowCount` rows of photosites from `firstRow` on into `rows` (row
// after row, the mosaic's width apart); false when they cannot be made.
using MosaicRowSource = std::function<bool(int firstRow, int rowCount, std::uint16_t* rows)>;

// `description` gives the tags and the size (its black and white levels are
// those of the values written); the photosites come from `source` in bands of
// rows, top to bottom, so that the whole mosaic never has to be held twice.
bool writeDng(const QString& path, const RawFrameInfo& description, const MosaicRowSource& source,
              QString& error);

// The same from a mosaic held whole.
bool writeDng(const QString& path, const RawFrameInfo& description, const RawMosaic& mosaic,
              QString& error);

} // namespace korvohdr

#endif // KORVOHDR_DNG_WRITER_H
