#ifndef KORVOHDR_BIT_PYRAMID_H
#define KORVOHDR_BIT_PYRAMID_H

// The fast form of the threshold-bitmap search: every pyramid level of an
// exposure packed into two bit planes, 64 pixels a word, built once per
// exposure and shared by the pairs it belongs to; a candidate's count is the
// popcount of (t1 ^ t2') & c1 & c2' word by word. It gives exactly the counts
// of the byte-per-pixel bitmaps with their zero-filled shifted copies: bits
// beyond a row's end and bits shifted in from outside are 0 in the "counted"
// plane, which excludes them just as the zero fill does.

#include "core/common/mtb_search.h"

#include <QtGui/QImage>

#include <cstdint>
#include <vector>

struct BitLevel
{
    int width = 0;
    int height = 0;
    int words = 0;                        // 64-bit words per row
    std::vector<std::uint64_t> threshold; // bit set: grey >= t
    std::vector<std::uint64_t> counted;   // bit set: grey <= t - noise or grey >= t + noise
};

// Level 0 is the full size; level k + 1 is level k halved as QImage::scaled halves it.
using BitPyramid = std::vector<BitLevel>;

// Bit planes of `grey` and of its `levels` halvings. An empty pyramid when
// memory runs out.
BitPyramid buildBitPyramid(const QImage& grey, int threshold, int noise, int levels);

// buildBitPyramid() in parts, for a caller that packs level 0 while it reads
// the grey rows for other work: a level of `width` x `height` (false when
// memory runs out), one grey row packed into a level's row of each plane,
// and the `levels` halvings added to a pyramid whose level 0 is made (false
// when memory runs out).
bool allocateBitLevel(BitLevel& level, int width, int height);
void packBitRow(const uchar* grey, int width, int threshold, int noise, std::uint64_t* t,
                std::uint64_t* c, bool avx2);
bool addHalvedBitLevels(BitPyramid& pyramid, int levels);

// The nine difference counts of one level around the coarse offset (sx, sy),
// in candidate order.
void countCandidates(const BitLevel& reference, const BitLevel& moving, int sx, int sy,
                     std::int64_t counts[9]);

// One level of a pair's walk: the coarse offset its nine candidates were
// counted around, and their counts in candidate order.
struct SearchStep
{
    int sx = 0;
    int sy = 0;
    std::int64_t counts[kCandidateCount] = {};
};

// Coarse-to-fine search over two pyramids of the same depth and sizes. With
// `walk`, the steps taken are put there, the coarsest level first.
void searchBitPyramids(const BitPyramid& reference, const BitPyramid& moving, int& dx, int& dy,
                       std::vector<SearchStep>* walk = nullptr);

#endif // KORVOHDR_BIT_PYRAMID_H
