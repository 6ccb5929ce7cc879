#include "core/deghost/thing_growth.h"

#include "core/deghost/motion_regions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// How far past the regions' bounding box a thing may grow, in cells: the
// work stays on that box, which is small beside the picture where little
// moved.
constexpr int kReachCells = 32;
// How many cells past the opened growth a thing's thin edge is taken, and
// how far from it (in cells) such an edge cell may lie: one cell between
// them may read alike, where the thing's grey matches its background's or
// a lit window beside it widens what a pair may differ by.
constexpr int kEdgeSteps = 2;
constexpr int kEdgeGap = 2;

// The cells reached from the seeds of exposure k that lie in `found`,
// through cells where k disagrees with another exposure (8-neighbours), on
// the cells of `box`. Those cells are first rid of specks and thin lines: a
// growth that follows a picture's border or an edge that the exposures
// render apart would reach far beyond the thing.
ByteGrid grownFrom(const MotionSeeds& seeds, const ByteGrid& found, int k, const CellBox& box)
{
    const int bw = box.right - box.left + 1;
    const int bh = box.bottom - box.top + 1;
    ByteGrid apart(bw, bh);
    for (int y = 0; y < bh; ++y) {
        const std::uint16_t* bits = seeds.apart.row(box.top + y) + box.left;
        std::uint8_t* out = apart.row(y);
        for (int x = 0; x < bw; ++x)
            out[x] = (bits[x] >> k) & 1u;
    }
    const ByteGrid rawApart = apart;
    apart = openMotion(apart);
    ByteGrid grown(bw, bh);
    std::vector<std::int32_t> queue;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            if (seeds.exposure.at(box.left + x, box.top + y) == k + 1 && found.at(box.left + x, box.top + y)) {
                grown.at(x, y) = 1;
                queue.push_back(y * bw + x);
            }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int x = queue[head] % bw;
        const int y = queue[head] / bw;
        for (int v = std::max(0, y - 1); v <= std::min(bh - 1, y + 1); ++v)
            for (int u = std::max(0, x - 1); u <= std::min(bw - 1, x + 1); ++u)
                if (!grown.at(u, v) && apart.at(u, v)) {
                    grown.at(u, v) = 1;
                    queue.push_back(v * bw + u);
                }
    }
    // The opening also takes a thing's own thin edge (a strip narrower than
    // the opening where the thing meets a background much like it): a step
    // or two from the grown thing, the cells where k disagrees join it, also
    // across a cell where it does not.
    for (int step = 0; step < kEdgeSteps; ++step) {
        ByteGrid edged = grown;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                if (grown.at(x, y) || !rawApart.at(x, y))
                    continue;
                bool touches = false;
                for (int v = std::max(0, y - kEdgeGap); v <= std::min(bh - 1, y + kEdgeGap) && !touches; ++v)
                    for (int u = std::max(0, x - kEdgeGap); u <= std::min(bw - 1, x + kEdgeGap) && !touches; ++u)
                        touches = grown.at(u, v) != 0;
                if (touches)
                    edged.at(x, y) = 1;
            }
        grown = edged;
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
    CellBox box{gw, gh, -1, -1};
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            const std::uint8_t k = seeds.exposure.at(x, y);
            if (!found.at(x, y) || !k)
                continue;
            seeded |= 1u << (k - 1);
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
        }
    if (!seeded)
        return things;
    box = {std::max(0, box.left - kReachCells), std::max(0, box.top - kReachCells),
           std::min(gw - 1, box.right + kReachCells), std::min(gh - 1, box.bottom + kReachCells)};
    const int bw = box.right - box.left + 1;
    const int bh = box.bottom - box.top + 1;
    for (int k = 0; k < exposureCount; ++k) {
        if (!((seeded >> k) & 1u))
            continue;
        const ByteGrid grown = grownFrom(seeds, found, k, box);
        for (int y = 0; y < bh; ++y) {
            std::uint8_t* out = things.row(box.top + y) + box.left;
            const std::uint8_t* in = grown.row(y);
            for (int x = 0; x < bw; ++x)
                out[x] = out[x] || in[x];
        }
        if (agreeing.cells.empty())
            continue;
        const ByteGrid thing = closeMotion(grown);
        std::uint64_t pairsOfK = 0;
        for (int j = 0; j < exposureCount; ++j)
            if (j != k)
                pairsOfK |= std::uint64_t(1) << pairBit(k, j, exposureCount);
        for (int y = 0; y < bh; ++y) {
            std::uint64_t* bits = agreeing.row(box.top + y) + box.left;
            const std::uint8_t* in = thing.row(y);
            for (int x = 0; x < bw; ++x)
                if (in[x])
                    bits[x] &= ~pairsOfK;
        }
    }
    return things;
}
