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
constexpr int kEdgeSteps = 3;
constexpr int kEdgeGap = 2;

// The step from a cell towards one `d` cells away that reaches the cell
// between them: half of d, rounded away from zero.
int halfwayStep(int d)
{
    return d > 0 ? (d + 1) / 2 : -((1 - d) / 2);
}

// The thing widened by a cell wherever it is at least kThickCells thick
// behind its edge (its opening by a square of that side, grown by a cell):
// the margin the cleaning adds round a region reaches past the thing, and
// there a cell whose greys let the thing's exposure pass as alike would
// keep its reading, ghost and all. A thin thing (a glint on water, a wire,
// a tuft of swaying grass) is not widened: beside it that exposure mostly
// does see the background, and keeping its reading keeps the fill's noise
// down (a shown exposure at a high ISO, stretched by the curves).
constexpr int kThickCells = 5;

// Every cell set whose (2r + 1)-square holds any set cell (`grow`) or only
// set cells (else; a square that leaves the grid holds too few), by a
// count over each row's window and then each column's.
ByteGrid squareFiltered(const ByteGrid& from, int r, bool grow)
{
    const int w = from.width;
    const int h = from.height;
    const int full = 2 * r + 1;
    ByteGrid rows(w, h);
    std::vector<int> sums(size_t(w) + 1, 0);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = from.row(y);
        std::uint8_t* out = rows.row(y);
        for (int x = 0; x < w; ++x)
            sums[size_t(x) + 1] = sums[size_t(x)] + (in[x] != 0);
        for (int x = 0; x < w; ++x) {
            const int count = sums[size_t(std::min(w - 1, x + r)) + 1] - sums[size_t(std::max(0, x - r))];
            out[x] = grow ? count > 0 : count == full;
        }
    }
    // The columns' windows slide down a row at a time, all columns at once.
    ByteGrid both(w, h);
    std::vector<int> counts(size_t(w), 0);
    for (int v = 0; v <= std::min(r, h - 1); ++v) {
        const std::uint8_t* in = rows.row(v);
        for (int x = 0; x < w; ++x)
            counts[size_t(x)] += in[x];
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = both.row(y);
        for (int x = 0; x < w; ++x)
            out[x] = grow ? counts[size_t(x)] > 0 : counts[size_t(x)] == full;
        if (y + r + 1 < h) {
            const std::uint8_t* in = rows.row(y + r + 1);
            for (int x = 0; x < w; ++x)
                counts[size_t(x)] += in[x];
        }
        if (y - r >= 0) {
            const std::uint8_t* in = rows.row(y - r);
            for (int x = 0; x < w; ++x)
                counts[size_t(x)] -= in[x];
        }
    }
    return both;
}

ByteGrid widenedWhereThick(const ByteGrid& thing)
{
    // Worked on the thing's own box, as far round it as it may widen.
    const CellBox set = setCells(thing);
    int left = set.left;
    int top = set.top;
    int right = set.right;
    int bottom = set.bottom;
    ByteGrid widened = thing;
    if (right < 0)
        return widened;
    const int reach = kThickCells / 2 + 1;
    left = std::max(0, left - reach);
    top = std::max(0, top - reach);
    right = std::min(thing.width - 1, right + reach);
    bottom = std::min(thing.height - 1, bottom + reach);
    ByteGrid part(right - left + 1, bottom - top + 1);
    for (int y = 0; y < part.height; ++y)
        std::copy_n(thing.row(top + y) + left, part.width, part.row(y));
    const ByteGrid wide = squareFiltered(squareFiltered(part, kThickCells / 2, false), reach, true);
    for (int y = 0; y < part.height; ++y) {
        std::uint8_t* out = widened.row(top + y) + left;
        const std::uint8_t* in = wide.row(y);
        for (int x = 0; x < part.width; ++x)
            out[x] = out[x] | in[x];
    }
    return widened;
}

// The cells reached from the seeds of exposure k that lie in `found`,
// through cells where k disagrees with another exposure (8-neighbours), on
// the cells of `box`. Those cells are first rid of specks and thin lines: a
// growth that follows a picture's border or an edge that the exposures
// render apart would reach far beyond the thing. `seedBox`: the box (in the
// grid) that holds k's seeds; `grownBox` gets the one (in `box`) that holds
// the grown cells, which are few beside the box where little moved.
ByteGrid grownFrom(const MotionSeeds& seeds, const ByteGrid& found, int k, const CellBox& box,
                   const CellBox& seedBox, CellBox& grownBox)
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
    CellBox g{bw, bh, -1, -1};
    auto take = [&](int x, int y) {
        grown.at(x, y) = 1;
        g = {std::min(g.left, x), std::min(g.top, y), std::max(g.right, x), std::max(g.bottom, y)};
    };
    std::vector<std::int32_t> queue;
    for (int y = seedBox.top; y <= seedBox.bottom; ++y)
        for (int x = seedBox.left; x <= seedBox.right; ++x)
            if (seeds.exposure.at(x, y) == k + 1 && found.at(x, y)) {
                take(x - box.left, y - box.top);
                queue.push_back((y - box.top) * bw + (x - box.left));
            }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int x = queue[head] % bw;
        const int y = queue[head] / bw;
        for (int v = std::max(0, y - 1); v <= std::min(bh - 1, y + 1); ++v)
            for (int u = std::max(0, x - 1); u <= std::min(bw - 1, x + 1); ++u)
                if (!grown.at(u, v) && apart.at(u, v)) {
                    take(u, v);
                    queue.push_back(v * bw + u);
                }
    }
    // The opening also takes a thing's own thin edge (a strip narrower than
    // the opening where the thing meets a background much like it): a few
    // steps from the grown thing, the cells where k disagrees join it, also
    // across a cell where it does not. That cell joins with them: else an
    // edge cell that joined across it stands apart from the thing, and the
    // cleaning's speck removal takes it again. A step reaches kEdgeGap cells
    // past the grown box at most; the cells it takes join after it.
    std::vector<std::int32_t> joining;
    for (int step = 0; step < kEdgeSteps && g.right >= 0; ++step) {
        joining.clear();
        const int y0 = std::max(0, g.top - kEdgeGap);
        const int y1 = std::min(bh - 1, g.bottom + kEdgeGap);
        const int x0 = std::max(0, g.left - kEdgeGap);
        const int x1 = std::min(bw - 1, g.right + kEdgeGap);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                if (grown.at(x, y) || !rawApart.at(x, y))
                    continue;
                bool touches = false;
                for (int v = std::max(0, y - 1); v <= std::min(bh - 1, y + 1) && !touches; ++v)
                    for (int u = std::max(0, x - 1); u <= std::min(bw - 1, x + 1) && !touches; ++u)
                        touches = grown.at(u, v) != 0;
                if (touches) {
                    joining.push_back(y * bw + x);
                    continue;
                }
                // Farther off: the nearest grown cell, and the cell halfway
                // to it (rounded away from this one; kEdgeGap is 2, so one
                // cell lies between).
                int nearest = kEdgeGap * kEdgeGap * 2 + 1;
                int nu = x;
                int nv = y;
                for (int v = std::max(0, y - kEdgeGap); v <= std::min(bh - 1, y + kEdgeGap); ++v)
                    for (int u = std::max(0, x - kEdgeGap); u <= std::min(bw - 1, x + kEdgeGap); ++u) {
                        const int d = (u - x) * (u - x) + (v - y) * (v - y);
                        if (grown.at(u, v) && d < nearest) {
                            nearest = d;
                            nu = u;
                            nv = v;
                        }
                    }
                if (nu == x && nv == y)
                    continue;
                joining.push_back(y * bw + x);
                joining.push_back((y + halfwayStep(nv - y)) * bw + x + halfwayStep(nu - x));
            }
        for (const std::int32_t c : joining)
            take(c % bw, c / bw);
    }
    grownBox = g;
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
    std::vector<CellBox> seedBoxes(size_t(std::max(0, exposureCount)), CellBox{gw, gh, -1, -1});
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            const std::uint8_t k = seeds.exposure.at(x, y);
            if (!found.at(x, y) || !k)
                continue;
            seeded |= 1u << (k - 1);
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
            if (k <= seedBoxes.size()) {
                CellBox& b = seedBoxes[size_t(k - 1)];
                b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x), std::max(b.bottom, y)};
            }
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
        CellBox g;
        const ByteGrid grown = grownFrom(seeds, found, k, box, seedBoxes[size_t(k)], g);
        if (g.right < 0)
            continue;
        for (int y = g.top; y <= g.bottom; ++y) {
            std::uint8_t* out = things.row(box.top + y) + box.left;
            const std::uint8_t* in = grown.row(y);
            for (int x = g.left; x <= g.right; ++x)
                out[x] = out[x] || in[x];
        }
        if (agreeing.cells.empty())
            continue;
        // Closed and widened on the grown box and a margin round it: the
        // closing reaches two cells past the grown cells and looks two
        // further, the widening three past the closed thing, so with
        // kMorphMargin cells (or the box's own edge) each side nothing
        // differs from the same on the whole box, and nothing is set
        // beyond.
        constexpr int kMorphMargin = 8;
        const int left = std::max(0, g.left - kMorphMargin);
        const int top = std::max(0, g.top - kMorphMargin);
        const int right = std::min(bw - 1, g.right + kMorphMargin);
        const int bottom = std::min(bh - 1, g.bottom + kMorphMargin);
        ByteGrid part(right - left + 1, bottom - top + 1);
        for (int y = 0; y < part.height; ++y)
            std::copy_n(grown.row(top + y) + left, part.width, part.row(y));
        const ByteGrid thing = widenedWhereThick(closeMotion(part));
        std::uint64_t pairsOfK = 0;
        for (int j = 0; j < exposureCount; ++j)
            if (j != k)
                pairsOfK |= std::uint64_t(1) << pairBit(k, j, exposureCount);
        for (int y = 0; y < part.height; ++y) {
            std::uint64_t* bits = agreeing.row(box.top + top + y) + box.left + left;
            const std::uint8_t* in = thing.row(y);
            for (int x = 0; x < part.width; ++x)
                if (in[x])
                    bits[x] &= ~pairsOfK;
        }
    }
    return things;
}
