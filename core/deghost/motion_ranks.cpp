#include "core/deghost/motion_ranks.h"
#include "core/deghost/motion_cells.h"

#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

// Percentiles in 1/65535; two ranges must miss each other by this much.
constexpr int kFullRank = 65535;
constexpr int kRankMargin = kFullRank / 64;

struct RankRanges
{
    CellGrid<std::uint16_t> low;
    CellGrid<std::uint16_t> high;
};

RankRanges rankRanges(const ExposureCells& cells)
{
    const int gw = cells.grey.width;
    const int gh = cells.grey.height;
    std::int64_t histogram[256] = {};
    std::int64_t counted = 0;
    for (size_t i = 0; i < cells.grey.cells.size(); ++i) {
        if (cells.covered.cells[i]) {
            ++histogram[cells.grey.cells[i]];
            ++counted;
        }
    }
    RankRanges ranks{CellGrid<std::uint16_t>(gw, gh, 0), CellGrid<std::uint16_t>(gw, gh, kFullRank)};
    if (counted == 0)
        return ranks;
    // below[g]: share of the cells darker than g; atMost[g]: share up to g.
    std::array<int, 257> below{};
    std::int64_t running = 0;
    for (int g = 0; g < 256; ++g) {
        below[size_t(g)] = int(running * kFullRank / counted);
        running += histogram[g];
    }
    below[256] = kFullRank;
    std::array<std::uint16_t, 256> lowOf{};
    std::array<std::uint16_t, 256> highOf{};
    for (int g = 0; g < 256; ++g) {
        const int lowGrey = g < kDeghostDarkFloor ? 0 : g - kMtbNoise;
        const int highGrey = g > kDeghostClipCeiling ? 255 : g + kMtbNoise;
        const int clampedLow = g < kDeghostDarkFloor ? 0 : std::min(lowGrey, kDeghostClipCeiling - kMtbNoise);
        const int clampedHigh = g > kDeghostClipCeiling ? 255 : std::max(highGrey, kDeghostDarkFloor + kMtbNoise);
        lowOf[size_t(g)] = std::uint16_t(below[size_t(std::max(0, clampedLow))]);
        highOf[size_t(g)] = std::uint16_t(below[size_t(std::min(255, clampedHigh) + 1)]);
    }
    for (size_t i = 0; i < cells.grey.cells.size(); ++i) {
        if (!cells.covered.cells[i])
            continue;
        ranks.low.cells[i] = lowOf[cells.grey.cells[i]];
        ranks.high.cells[i] = highOf[cells.grey.cells[i]];
    }
    return ranks;
}

// The union of the ranges in the 3 x 3 cells around each cell: a row pass,
// then a column pass.
RankRanges around(const RankRanges& r)
{
    const int gw = r.low.width;
    const int gh = r.low.height;
    RankRanges across{CellGrid<std::uint16_t>(gw, gh), CellGrid<std::uint16_t>(gw, gh)};
    RankRanges u{CellGrid<std::uint16_t>(gw, gh), CellGrid<std::uint16_t>(gw, gh)};
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint16_t* low = r.low.row(y);
            const std::uint16_t* high = r.high.row(y);
            std::uint16_t* outLow = across.low.row(y);
            std::uint16_t* outHigh = across.high.row(y);
            for (int x = 0; x < gw; ++x) {
                const int a = std::max(0, x - 1);
                const int b = std::min(gw - 1, x + 1);
                outLow[x] = std::min({low[a], low[x], low[b]});
                outHigh[x] = std::max({high[a], high[x], high[b]});
            }
        }
    }, 64);
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int a = std::max(0, y - 1);
            const int b = std::min(gh - 1, y + 1);
            for (int x = 0; x < gw; ++x) {
                u.low.at(x, y) = std::min({across.low.at(x, a), across.low.at(x, y), across.low.at(x, b)});
                u.high.at(x, y) = std::max({across.high.at(x, a), across.high.at(x, y), across.high.at(x, b)});
            }
        }
    }, 64);
    return u;
}

inline bool misses(const RankRanges& i, const RankRanges& aroundJ, size_t c)
{
    return int(i.low.cells[c]) > int(aroundJ.high.cells[c]) + kRankMargin
        || int(i.high.cells[c]) + kRankMargin < int(aroundJ.low.cells[c]);
}

} // namespace

ByteGrid rankMotionCells(const std::vector<ExposureCells>& exposures)
{
    const int n = int(exposures.size());
    const int gw = exposures[0].grey.width;
    const int gh = exposures[0].grey.height;
    std::vector<RankRanges> ranks(static_cast<size_t>(n));
    std::vector<RankRanges> near(static_cast<size_t>(n));
    korvohdr::parallelForEach(n, [&](int k) {
        ranks[size_t(k)] = rankRanges(exposures[size_t(k)]);
        near[size_t(k)] = around(ranks[size_t(k)]);
    });
    ByteGrid motion(gw, gh);
    // One pair alone is not enough where a third exposure could speak: a
    // hand-held frame that misfits by a fraction of a pixel, or whose camera
    // bent one colour's tone, disagrees with a single neighbour here and
    // there, while a thing that moved disagrees with every exposure that
    // shows the place without it. Only exposures at most two apart are
    // compared: a camera's tone bends colours differently at each exposure,
    // so the percentiles of exposures far apart drift apart on still red or
    // gold things, while a mover shows against its near neighbours as well.
    const int needed = std::min(2, n - 1);
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        std::vector<int> against(static_cast<size_t>(n));
        for (size_t c = size_t(y0) * size_t(gw); c < size_t(y1) * size_t(gw); ++c) {
            std::fill(against.begin(), against.end(), 0);
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n && j <= i + 2; ++j)
                    if (misses(ranks[size_t(i)], near[size_t(j)], c)
                        && misses(ranks[size_t(j)], near[size_t(i)], c)) {
                        ++against[size_t(i)];
                        ++against[size_t(j)];
                    }
            motion.cells[c] = *std::max_element(against.begin(), against.end()) >= needed;
        }
    }, 64);
    return motion;
}
