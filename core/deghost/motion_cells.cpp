#include "core/deghost/motion_cells.h"

#include "core/deghost/monotone_median.h"
#include "core/deghost/motion_ranks.h"

#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The still cells' straying from a prediction is taken at this share of the
// cells (moving things are far fewer), and a disagreement must exceed it by
// this factor, and never be smaller than the alignment's noise band twice.
constexpr double kStrayQuantile = 0.93;
constexpr float kStrayFactor = 1.5f;
constexpr float kLeastMiss = 2.0f * kMtbNoise;
// A tone curve bends the mean of an edge's two sides differently in each
// exposure: a share of the local range is allowed on top.
constexpr float kEdgeShare = 0.25f;
// On cells of a pixel the 3 x 3 box is a sharpening halo's width, and the
// tone bends an edge's mean more than any straying learnt per grey allows:
// such small pictures are left to the percentiles.
constexpr int kLeastPredictedCell = 2;
// Exposures this far apart at most vote on motion (a camera bends colours
// differently at each exposure, so far apart ones drift on still red or gold
// things); every pair is compared when the agreements are asked for.
constexpr int kFarthestPair = 2;
// Greys are pooled in bins of this many levels to measure the straying.
constexpr int kStrayBin = 8;

// Greys averaged over the 3 x 3 cells around each cell (rounded), and where
// all nine are covered.
struct BoxGreys
{
    ByteGrid grey;
    ByteGrid covered;
    ByteGrid range; // brightest minus darkest cell of the nine: how much an edge may shift a mean
};

BoxGreys boxGreys(const ByteGrid& values, const ByteGrid& coveredCells)
{
    const int gw = values.width;
    const int gh = values.height;
    BoxGreys box{ByteGrid(gw, gh), ByteGrid(gw, gh), ByteGrid(gw, gh)};
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int a = std::max(0, y - 1);
            const int b = std::min(gh - 1, y + 1);
            for (int x = 0; x < gw; ++x) {
                const int l = std::max(0, x - 1);
                const int r = std::min(gw - 1, x + 1);
                int sum = 0;
                int count = 0;
                int low = 255;
                int high = 0;
                bool covered = true;
                for (int v = a; v <= b; ++v)
                    for (int u = l; u <= r; ++u) {
                        covered = covered && coveredCells.at(u, v);
                        const int g = values.at(u, v);
                        sum += g;
                        low = std::min(low, g);
                        high = std::max(high, g);
                        ++count;
                    }
                box.covered.at(x, y) = covered;
                box.range.at(x, y) = std::uint8_t(high - low);
                box.grey.at(x, y) = covered ? std::uint8_t((sum + count / 2) / count) : 0;
            }
        }
    }, 64);
    return box;
}

// How exposure i predicts exposure j: for each grey of i, the grey j shows
// there and how far still cells stray from it.
struct Prediction
{
    std::array<float, 256> grey{};
    std::array<float, 256> stray{};
};

Prediction predict(const BoxGreys& from, const BoxGreys& to)
{
    std::vector<std::uint32_t> joint(256 * 256, 0);
    for (size_t c = 0; c < from.grey.cells.size(); ++c)
        if (from.covered.cells[c] && to.covered.cells[c])
            ++joint[size_t(from.grey.cells[c]) * 256 + to.grey.cells[c]];
    Prediction p;
    p.grey = monotoneMedians(joint.data());

    // The straying per bin of greys; a bin with few cells borrows from its
    // neighbours, and one with none takes the widest seen.
    constexpr int kBins = 256 / kStrayBin;
    std::array<float, kBins> binStray;
    binStray.fill(-1.0f);
    float widest = kLeastMiss;
    for (int bin = 0; bin < kBins; ++bin) {
        std::array<std::uint64_t, 256> misses{};
        std::uint64_t total = 0;
        for (int spread = 0; spread <= 2 && total < 64; ++spread) {
            misses.fill(0);
            total = 0;
            const int g0 = std::max(0, (bin - spread) * kStrayBin);
            const int g1 = std::min(256, (bin + 1 + spread) * kStrayBin);
            for (int g = g0; g < g1; ++g) {
                const std::uint32_t* row = joint.data() + size_t(g) * 256;
                for (int v = 0; v < 256; ++v) {
                    if (!row[v])
                        continue;
                    const int miss = std::min(255, int(std::lround(std::fabs(v - p.grey[size_t(g)]))));
                    misses[size_t(miss)] += row[v];
                    total += row[v];
                }
            }
        }
        if (total == 0)
            continue;
        std::uint64_t running = 0;
        int m = 0;
        for (; m < 256; ++m) {
            running += misses[size_t(m)];
            if (double(running) >= kStrayQuantile * double(total))
                break;
        }
        binStray[size_t(bin)] = float(m);
        widest = std::max(widest, float(m));
    }
    for (int g = 0; g < 256; ++g) {
        const float s = binStray[size_t(g / kStrayBin)];
        p.stray[size_t(g)] = std::max(kLeastMiss, kStrayFactor * (s < 0.0f ? widest : s));
    }
    return p;
}

enum class Verdict { Undecided, Agree, Disagree };

// What exposure i's grey says about exposure j's: a reading that is dark or
// clipped predicts nothing; a dark or clipped target only bounds.
Verdict judge(const Prediction& p, int from, int to, int edge)
{
    if (from < kDeghostDarkFloor || from > kDeghostClipCeiling)
        return Verdict::Undecided;
    const float expected = p.grey[size_t(from)];
    const float stray = p.stray[size_t(from)] + kEdgeShare * float(edge);
    if (to > kDeghostClipCeiling)
        return expected + stray < float(to) ? Verdict::Disagree : Verdict::Undecided;
    if (to < kDeghostDarkFloor)
        return expected - stray > float(to) ? Verdict::Disagree : Verdict::Undecided;
    return std::fabs(float(to) - expected) > stray ? Verdict::Disagree : Verdict::Agree;
}

} // namespace

ByteGrid motionCells(const std::vector<ExposureCells>& exposures, int cellSize, PairGrid* agreeing)
{
    const int n = int(exposures.size());
    const int gw = exposures[0].grey.width;
    const int gh = exposures[0].grey.height;
    // The percentiles find what the predictions cannot: a thing whose greys
    // no still cell shares, which a prediction learns as if it were scenery.
    ByteGrid motion = rankMotionCells(exposures);
    if (agreeing)
        *agreeing = PairGrid();
    if (cellSize < kLeastPredictedCell)
        return motion;
    if (agreeing)
        *agreeing = PairGrid(gw, gh, 0);
    // box[c * n + k]: channel c of exposure k.
    std::vector<BoxGreys> box(size_t(3 * n));
    korvohdr::parallelForEach(3 * n, [&](int ck) {
        const ExposureCells& e = exposures[size_t(ck % n)];
        box[size_t(ck)] = boxGreys(e.channel[ck / n], e.covered);
    });
    // predictions[(c * n + i) * n + j]: exposure i predicting exposure j in channel c.
    std::vector<Prediction> predictions(size_t(3 * n * n));
    korvohdr::parallelForEach(3 * n * n, [&](int cij) {
        const int c = cij / (n * n);
        const int i = (cij / n) % n;
        const int j = cij % n;
        if (i != j)
            predictions[size_t(cij)] = predict(box[size_t(c * n + i)], box[size_t(c * n + j)]);
    });
    ByteGrid predicted(gw, gh);
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        std::vector<int> against(static_cast<size_t>(n));
        std::vector<int> with(static_cast<size_t>(n));
        for (size_t cell = size_t(y0) * size_t(gw); cell < size_t(y1) * size_t(gw); ++cell) {
            std::fill(against.begin(), against.end(), 0);
            std::fill(with.begin(), with.end(), 0);
            for (int i = 0; i < n; ++i) {
                if (!box[size_t(i)].covered.cells[cell])
                    continue;
                const int lastJ = agreeing ? n - 1 : std::min(n - 1, i + kFarthestPair);
                for (int j = i + 1; j <= lastJ; ++j) {
                    if (!box[size_t(j)].covered.cells[cell])
                        continue;
                    const bool votes = j - i <= kFarthestPair;
                    // A pair disagrees when any channel does either way (a
                    // prediction that strays widely at a grey says little,
                    // the sharper one decides), agrees when none does and
                    // one agrees.
                    bool disagree = false;
                    bool agree = false;
                    for (int c = 0; c < 3 && !disagree; ++c) {
                        const BoxGreys& bi = box[size_t(c * n + i)];
                        const BoxGreys& bj = box[size_t(c * n + j)];
                        const int gi = bi.grey.cells[cell];
                        const int gj = bj.grey.cells[cell];
                        const Verdict forward = judge(predictions[size_t((c * n + i) * n + j)], gi, gj,
                                                      bj.range.cells[cell]);
                        const Verdict backward = judge(predictions[size_t((c * n + j) * n + i)], gj, gi,
                                                       bi.range.cells[cell]);
                        disagree = forward == Verdict::Disagree || backward == Verdict::Disagree;
                        agree = agree || forward == Verdict::Agree || backward == Verdict::Agree;
                    }
                    if (!disagree && agree && agreeing)
                        agreeing->cells[cell] |= std::uint64_t(1) << pairBit(i, j, n);
                    if (!votes)
                        continue;
                    if (disagree) {
                        ++against[size_t(i)];
                        ++against[size_t(j)];
                    } else if (agree) {
                        ++with[size_t(i)];
                        ++with[size_t(j)];
                    }
                }
            }
            // The exposure that stands out most: the one that disagrees
            // with more of the others than agree with it, by the widest margin.
            int odd = 0;
            int widest = 0;
            for (int k = 0; k < n; ++k) {
                const int margin = against[size_t(k)] - with[size_t(k)];
                if (against[size_t(k)] > 0 && margin > widest) {
                    widest = margin;
                    odd = k + 1;
                }
            }
            predicted.cells[cell] = std::uint8_t(odd);
        }
    }, 64);
    // A thing one exposure shows makes that same exposure stand out over a
    // patch of cells; noise, grain and leaves in the wind make a different
    // one stand out from cell to cell. A cell is kept where a 3 x 3 block of
    // cells around it all single out its exposure.
    ByteGrid solid(gw, gh);
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < gw; ++x) {
                const std::uint8_t k = predicted.at(x, y);
                bool all = k != 0 && x > 0 && y > 0 && x + 1 < gw && y + 1 < gh;
                for (int v = y - 1; v <= y + 1 && all; ++v)
                    for (int u = x - 1; u <= x + 1 && all; ++u)
                        all = predicted.at(u, v) == k;
                solid.at(x, y) = all;
            }
    }, 64);
    korvohdr::parallelForRows(gh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < gw; ++x) {
                const std::uint8_t k = predicted.at(x, y);
                bool kept = false;
                for (int v = std::max(0, y - 1); v <= std::min(gh - 1, y + 1) && k && !kept; ++v)
                    for (int u = std::max(0, x - 1); u <= std::min(gw - 1, x + 1) && !kept; ++u)
                        kept = solid.at(u, v) && predicted.at(u, v) == k;
                motion.at(x, y) = motion.at(x, y) || kept;
            }
    }, 64);
    return motion;
}
