#include "core/deghost/thing_growth.h"

#include "core/deghost/motion_regions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The cells reached from the seeds of exposure k that lie in `found`,
// through cells where k disagrees with another exposure (8-neighbours).
// Those cells are first rid of specks and thin lines: a growth that follows
// a picture's border or an edge that the exposures render apart would reach
// far beyond the thing.
ByteGrid grownFrom(const MotionSeeds& seeds, const ByteGrid& found, int k)
{
    const int gw = seeds.exposure.width;
    const int gh = seeds.exposure.height;
    ByteGrid apart(gw, gh);
    for (size_t c = 0; c < apart.cells.size(); ++c)
        apart.cells[c] = (seeds.apart.cells[c] >> k) & 1u;
    apart = openMotion(apart);
    ByteGrid grown(gw, gh);
    std::vector<std::int32_t> queue;
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
            if (seeds.exposure.at(x, y) == k + 1 && found.at(x, y)) {
                grown.at(x, y) = 1;
                queue.push_back(y * gw + x);
            }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int x = queue[head] % gw;
        const int y = queue[head] / gw;
        for (int v = std::max(0, y - 1); v <= std::min(gh - 1, y + 1); ++v)
            for (int u = std::max(0, x - 1); u <= std::min(gw - 1, x + 1); ++u)
                if (!grown.at(u, v) && apart.at(u, v)) {
                    grown.at(u, v) = 1;
                    queue.push_back(v * gw + u);
                }
    }
    return grown;
}

} // namespace

ByteGrid growThings(const MotionSeeds& seeds, const ByteGrid& found, int exposureCount, PairGrid& agreeing)
{
    const int gw = found.width;
    const int gh = found.height;
    ByteGrid things(gw, gh);
    if (seeds.exposure.cells.empty())
        return things;
    std::uint32_t seeded = 0;
    for (size_t c = 0; c < found.cells.size(); ++c)
        if (found.cells[c] && seeds.exposure.cells[c])
            seeded |= 1u << (seeds.exposure.cells[c] - 1);
    for (int k = 0; k < exposureCount; ++k) {
        if (!((seeded >> k) & 1u))
            continue;
        const ByteGrid grown = grownFrom(seeds, found, k);
        for (size_t c = 0; c < things.cells.size(); ++c)
            things.cells[c] = things.cells[c] || grown.cells[c];
        if (agreeing.cells.empty())
            continue;
        const ByteGrid thing = closeMotion(grown);
        std::uint64_t pairsOfK = 0;
        for (int j = 0; j < exposureCount; ++j)
            if (j != k)
                pairsOfK |= std::uint64_t(1) << pairBit(k, j, exposureCount);
        for (size_t c = 0; c < thing.cells.size(); ++c)
            if (thing.cells[c])
                agreeing.cells[c] &= ~pairsOfK;
    }
    return things;
}
