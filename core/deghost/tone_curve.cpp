/*
 * Measures, for one exposure, what the merge makes of each of its 8-bit values in each channel.
 * Bands of cell rows run in parallel and sample the centre pixel of every still cell the exposure
 * covers. Each band adds the merge's value under the exposure's value into its own tables, then
 * folds them into the shared total under a mutex. monotoneCurve then turns each channel's sums and
 * counts into a non-decreasing 256-entry curve.
 */
#include "core/deghost/tone_curve.h"

#include "core/common/parallel_rows.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Per channel and exposure value, the merge values summed and how many pixels gave them;
// zero-filled so a band's local copy starts empty.
struct Samples
{
    double sum[3][256] = {};
    double count[3][256] = {};
};

// Weighted least-squares non-decreasing fit of the per-value means, then the
// gaps filled linearly. With no sample at all, the identity.
std::array<float, 256> monotoneCurve(const double* sum, const double* count)
{
    struct Block { double mean, weight; int first, last; };
    std::vector<Block> blocks;
    for (int v = 0; v < 256; ++v) {
        if (count[v] <= 0.0)
            continue;
        blocks.push_back({sum[v] / count[v], count[v], v, v});
        // While the block before has the higher mean, the two merge into one block with their
        // weighted mean. For example, mean 10 with weight 1 and mean 6 with weight 3 become 7 with
        // weight 4.
        while (blocks.size() > 1 && blocks[blocks.size() - 2].mean > blocks.back().mean) {
            const Block top = blocks.back();
            blocks.pop_back();
            Block& below = blocks.back();
            const double weight = below.weight + top.weight;
            below.mean = (below.mean * below.weight + top.mean * top.weight) / weight;
            below.weight = weight;
            below.last = top.last;
        }
    }
    std::array<float, 256> curve{};
    if (blocks.empty()) {
        for (int v = 0; v < 256; ++v)
            curve[size_t(v)] = float(v);
        return curve;
    }
    // Known values at the values seen; each block holds one level.
    std::vector<double> known(256, -1.0);
    for (const Block& b : blocks)
        for (int v = b.first; v <= b.last; ++v)
            if (count[v] > 0.0)
                known[size_t(v)] = b.mean;
    // Beyond the values seen, straight to the ends every tone curve shares:
    // black stays black and white stays white.
    if (known[0] < 0.0)
        known[0] = std::min(0.0, blocks.front().mean);
    if (known[255] < 0.0)
        known[255] = std::max(255.0, blocks.back().mean);
    // known[0] and known[255] are set by now, so every value lies between two known ones and is
    // blended linearly. For example, 10 at value 4 and 20 at value 8 give 12.5 at value 5.
    int previous = -1;
    for (int v = 0; v < 256; ++v) {
        if (known[size_t(v)] < 0.0)
            continue;
        if (previous < 0) {
            curve[size_t(v)] = float(known[size_t(v)]);
        } else {
            for (int u = previous + 1; u <= v; ++u) {
                const double t = double(u - previous) / double(v - previous);
                curve[size_t(u)] = float(known[size_t(previous)] * (1.0 - t) + known[size_t(v)] * t);
            }
        }
        previous = v;
    }
    return curve;
}

} // namespace

ToneCurve measureToneCurve(const ExposureView& exposure, const QImage& merged,
                           const ByteGrid& still, int cellSize)
{
    const int s = cellSize;
    const int width = merged.width();
    const int height = merged.height();
    Samples total;
    std::mutex lock;
    korvohdr::parallelForRows(still.height, [&](int cy0, int cy1) {
        Samples local;
        for (int cy = cy0; cy < cy1; ++cy) {
            // The cell's centre row, clamped so a partial cell at the bottom edge still samples
            // inside the image.
            const int y = std::min(height - 1, cy * s + s / 2);
            const CoveredRow row = exposure.row(y);
            const QRgb* m = reinterpret_cast<const QRgb*>(merged.constScanLine(y));
            const std::uint8_t* stillRow = still.row(cy);
            for (int cx = 0; cx < still.width; ++cx) {
                const int x = std::min(width - 1, cx * s + s / 2);
                // Skips cells outside the still set and pixels this exposure does not cover.
                if (!stillRow[cx] || !row.covers(x))
                    continue;
                const QRgb e = row.at(x);
                const int ev[3] = {qRed(e), qGreen(e), qBlue(e)};
                const int mv[3] = {qRed(m[x]), qGreen(m[x]), qBlue(m[x])};
                for (int c = 0; c < 3; ++c) {
                    local.sum[c][ev[c]] += mv[c];
                    local.count[c][ev[c]] += 1.0;
                }
            }
        }
        // The lock is taken once per band, not once per pixel.
        std::lock_guard<std::mutex> guard(lock);
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) {
                total.sum[c][v] += local.sum[c][v];
                total.count[c][v] += local.count[c][v];
            }
    }, 64);
    ToneCurve curve;
    for (int c = 0; c < 3; ++c)
        curve.channel[size_t(c)] = monotoneCurve(total.sum[c], total.count[c]);
    return curve;
}
