#ifndef KORVOHDR_WARPED_ROWS_H
#define KORVOHDR_WARPED_ROWS_H

// An exposure read through its transform (bracket_placement.h): the words of
// a result row as the exposure shows them there, for every combination that
// resamples instead of reading at whole-pixel offsets.

#include <QtCore/QtGlobal>
#include <QtGui/QImage>
#include <QtGui/QTransform>

#include <cstdint>

// Exposure positions are fixed point: 1 / kWarpUnit pixel.
constexpr int kWarpUnit = 4096;

// The exposure points of result pixels (x0 + i, y), i in [0, count), in
// 1 / kWarpUnit pixel: exact at every multiple of 16 of the result row,
// interpolated in integers in between, so that every read covering a pixel
// gives it the same position (the interpolation strays by about 64 |m13| pixels at most: a
// thousandth of a pixel for the strongest perspective the alignment accepts
// on a 24 MP picture; exact for whole-pixel translations). Points behind the
// camera, or absurdly far outside any picture, lie at or beyond
// -2^18 pixels, outside every picture.
void warpPositions(const QTransform& toExposure, int y, int x0, int count, std::int32_t* ex,
                   std::int32_t* ey);

// What warpPositions interpolates between: the exact points of result pixels
// (16 p, y), p in [0, pieces], into zx, zy, with ok[p] false where the point
// lies behind the camera. Pixel 16 p + j, j in [0, 16), lies at
//     zx[p] + (((zx[p + 1] - zx[p]) j) >> 4)   (y alike, 32-bit integers)
// when ok[p] and ok[p + 1] hold and neither step exceeds kWarpMaxStep in
// size; warpPositions computes it exactly otherwise.
constexpr std::int32_t kWarpMaxStep = std::int32_t(1) << 26;
void warpPieceEnds(const QTransform& toExposure, int y, int pieces, std::int32_t* zx,
                   std::int32_t* zy, bool* ok);

// Fills out[i] with exposure `words` (32-bit words, plain) seen at result
// pixel (x0 + i, y) for i in [0, count): the point `toExposure` maps it to
// (warpPositions), bilinear between the four nearest words with weights in
// 1/64 pixel, rounded to nearest per channel, alpha 255. A point outside the
// exposure (more than half a pixel beyond its outer pixel centres) gives the
// word 0: black, alpha 0, so that a combination can tell "not covered" apart
// from black. A transform that maps pixel centres onto pixel centres gives
// the exposure's own words. The AVX2 path gives the same words as the plain
// one.
void warpWordRow(const QImage& words, const QTransform& toExposure, int y, int x0, int count,
                 quint32* out);

#endif // KORVOHDR_WARPED_ROWS_H
