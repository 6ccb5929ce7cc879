#ifndef KORVOHDR_MTB_SEARCH_H
#define KORVOHDR_MTB_SEARCH_H

// The rules of the median-threshold-bitmap search that the CPU and the GPU
// alignment both follow: the pyramid's depth, the bitmaps' noise band and
// percentile, the nine candidates of a level, the choice among them, and the
// coarse-to-fine walk of a pair. Whatever counts the candidates, these decide.

#include <cstdint>

// Half-width of the band of grey levels around the threshold that is excluded.
constexpr int kMtbNoise = 4;
// Histogram fraction that defines the threshold (the median).
constexpr double kMtbPercentile = 0.5;

// Number of pyramid halvings for a w x h bracket: max(0, floor(log2(min(w, h))) - 6).
// Both sides must be at least 1.
inline int alignmentLevels(int width, int height)
{
    const int smaller = width < height ? width : height;
    int log2 = -1;
    for (unsigned m = unsigned(smaller); m != 0; m >>= 1)
        ++log2;
    return log2 > 6 ? log2 - 6 : 0;
}

// The nine candidate shifts of one pyramid level, in search order: X from -1 to
// +1 (outer), Y from -1 to +1 (inner), relative to the coarse offset.
constexpr int kCandidateCount = 9;
constexpr int kUnshiftedCandidate = 4;
inline int candidateX(int index) { return index / 3 - 1; }
inline int candidateY(int index) { return index % 3 - 1; }

// Picks the level's offset from the nine difference counts. The fewest
// differences win; among the candidates tied for the fewest, the unshifted one
// (the coarse offset) wins, otherwise the first in search order. So a level
// that cannot tell the shifts apart (every pixel excluded, as in a uniform or
// nearly black frame, or identical pictures of a few pixels, where a shift
// leaves only matching pixels in view) keeps the coarse offset instead of
// drifting towards (-1, -1).
inline void chooseCandidate(const std::int64_t counts[kCandidateCount], int sx, int sy, int& dx,
                            int& dy)
{
    int best = kUnshiftedCandidate;
    for (int i = 0; i < kCandidateCount; ++i) {
        if (counts[i] < counts[best])
            best = i;
    }
    dx = sx + candidateX(best);
    dy = sy + candidateY(best);
}

// The walk of one pair: from level `levels` (the coarsest) down to level 0,
// the nine candidates of each level counted around twice the offset chosen one
// level up, then chosen by chooseCandidate. countLevel(level, sx, sy, counts)
// fills the nine counts in candidate order and returns false when it could
// not; the walk then stops and returns false.
template <typename CountLevel>
bool searchCoarseToFine(int levels, const CountLevel& countLevel, int& dx, int& dy)
{
    int sx = 0;
    int sy = 0;
    for (int level = levels; level >= 0; --level) {
        std::int64_t counts[kCandidateCount] = {};
        if (!countLevel(level, sx, sy, counts))
            return false;
        int cx = sx;
        int cy = sy;
        chooseCandidate(counts, sx, sy, cx, cy);
        if (level == 0) {
            dx = cx;
            dy = cy;
        } else {
            sx = 2 * cx;
            sy = 2 * cy;
        }
    }
    return true;
}

#endif // KORVOHDR_MTB_SEARCH_H
