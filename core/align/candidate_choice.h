#ifndef KORVOHDR_CANDIDATE_CHOICE_H
#define KORVOHDR_CANDIDATE_CHOICE_H

#include <cstdint>

// The nine candidate shifts of one pyramid level, in search order: X from -1 to
// +1 (outer), Y from -1 to +1 (inner), relative to the coarse offset.
constexpr int kCandidateCount = 9;
inline int candidateX(int index) { return index / 3 - 1; }
inline int candidateY(int index) { return index % 3 - 1; }

// Picks the level's offset from the nine difference counts. The lowest count
// wins, ties keep the earlier candidate, and the start value is the level's
// pixel count. When all nine counts are equal the level carries no information
// (every pixel excluded, as in a uniform or nearly black frame): the coarse
// offset is kept instead of drifting by (-1, -1) at every level.
inline void chooseCandidate(const std::int64_t counts[kCandidateCount], std::int64_t pixelCount,
                            int sx, int sy, int& dx, int& dy)
{
    bool allEqual = true;
    for (int i = 1; i < kCandidateCount; ++i)
        allEqual = allEqual && counts[i] == counts[0];
    if (allEqual) {
        dx = sx;
        dy = sy;
        return;
    }
    std::int64_t best = pixelCount;
    for (int i = 0; i < kCandidateCount; ++i) {
        if (counts[i] < best) {
            best = counts[i];
            dx = sx + candidateX(i);
            dy = sy + candidateY(i);
        }
    }
}

// The walk of one pair that both backends make: from level `levels` (the
// coarsest) down to level 0, the nine candidates of each level counted around
// twice the offset chosen one level up, then chosen by chooseCandidate.
// countLevel(level, sx, sy, counts, pixels) fills the nine counts in candidate
// order and the level's pixel count, and returns false when it could not;
// the walk then stops and returns false.
template <typename CountLevel>
bool searchCoarseToFine(int levels, const CountLevel& countLevel, int& dx, int& dy)
{
    int sx = 0;
    int sy = 0;
    for (int level = levels; level >= 0; --level) {
        std::int64_t counts[kCandidateCount] = {};
        std::int64_t pixels = 0;
        if (!countLevel(level, sx, sy, counts, pixels))
            return false;
        int cx = sx;
        int cy = sy;
        chooseCandidate(counts, pixels, sx, sy, cx, cy);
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

#endif // KORVOHDR_CANDIDATE_CHOICE_H
