#ifndef KORVOHDR_KEPT_ALIGNMENT_H
#define KORVOHDR_KEPT_ALIGNMENT_H

// What the translation search made of a bracket, kept for a later search of
// the same exposures: ghost removal searches every pair again with the
// moving regions left out. Where an exposure's threshold comes out as the
// alignment's, its bitmaps are the alignment's with those places cleared, and
// the counts of a level the walk reaches as the alignment did are the
// alignment's less what the regions' words held; neither the grey image nor
// the pyramid has to be made again. Memory: the bit pyramids, a third of a
// byte a pixel for each exposure.

#include "core/align/bit_pyramid.h"

#include <array>
#include <cstdint>
#include <vector>

// One exposure's part.
struct AlignedExposure
{
    BitPyramid pyramid; // empty: nothing kept
    int threshold = -1; // the grey level `pyramid` was packed at; -1: not known
    // The histogram of the grey's rows 0, kGreySampleStep, 2 kGreySampleStep
    // ..., when it was counted on the way.
    bool sampled = false;
    std::array<std::int64_t, 256> sample{};
};

struct KeptAlignment
{
    std::vector<AlignedExposure> exposures;
    // Pair k's walk (exposures k and k + 1), the coarsest level first.
    std::vector<std::vector<SearchStep>> walks;

    void clear()
    {
        exposures.clear();
        walks.clear();
    }
};

#endif // KORVOHDR_KEPT_ALIGNMENT_H
