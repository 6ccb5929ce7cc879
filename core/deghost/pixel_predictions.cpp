/*
 * Learns, from the still parts of the scene, a tone curve per ordered pair of exposures and
 * channel: the centre pixel of each still cell that every exposure covers is sampled (every
 * `stride`-th cell in both directions for large grids), each unordered pair's channel gets one
 * 256×256 joint histogram, and that histogram and its transpose become two monotone median curves.
 * Each entry of the table sits at ((from·n + to)·3 + channel)·256 + value, the layout predict and
 * curve read.
 */
#include "core/deghost/pixel_predictions.h"

#include "core/common/parallel_rows.h"
#include "core/deghost/monotone_median.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

PixelPredictions::PixelPredictions(const std::vector<ExposureView>& exposures, const ByteGrid& still,
                                   int cellSize, int width, int height)
    : m_count(int(exposures.size()))
{
    const int n = m_count;
    const int s = cellSize;
    // The samples once: the words of every exposure at each still cell's
    // centre that all of them cover.
    std::vector<std::vector<QRgb>> samples(static_cast<size_t>(n));
    // A large picture's cells are taken a few apart: some sixty thousand
    // samples describe a tone curve as well as all of them.
    const int stride = std::max(1, int(std::lround(std::sqrt(double(still.cells.size()) / 65536.0))));
    for (int cy = 0; cy < still.height; cy += stride) {
        const int y = std::min(height - 1, cy * s + s / 2);
        std::vector<CoveredRow> rows(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            rows[size_t(k)] = exposures[size_t(k)].row(y);
        for (int cx = 0; cx < still.width; cx += stride) {
            if (!still.at(cx, cy))
                continue;
            const int x = std::min(width - 1, cx * s + s / 2);
            bool covered = true;
            for (int k = 0; k < n && covered; ++k)
                covered = rows[size_t(k)].covers(x);
            if (!covered)
                continue;
            // A sample is pushed to all n vectors at once, so index i of each vector is the same
            // pixel.
            for (int k = 0; k < n; ++k)
                samples[size_t(k)].push_back(rows[size_t(k)].at(x));
        }
    }
    // An exposure's curve into itself is the identity.
    m_table.assign(size_t(n) * size_t(n) * 3 * 256, 0);
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) {
            std::uint8_t* out = m_table.data() + ((size_t(k) * size_t(n) + size_t(k)) * 3 + size_t(c)) * 256;
            for (int v = 0; v < 256; ++v)
                out[v] = std::uint8_t(v);
        }
    // One joint histogram per pair of exposures and channel, counted once:
    // the other way round it is read transposed.
    const int pairs = n * (n - 1) / 2;
    korvohdr::parallelForEach(pairs * 3, [&](int task) {
        const int c = task % 3;
        int pair = task / 3;
        int from = 0;
        // Turns the task's pair index into (from, to) with from < to; with n = 4, index 4 skips
        // from = 0's three pairs, leaving 1, so from = 1 and to = 3.
        while (pair >= n - 1 - from) {
            pair -= n - 1 - from;
            ++from;
        }
        const int to = from + 1 + pair;
        // Red at bit 16, green at 8, blue at 0 in a QRgb word.
        const int shift = 16 - 8 * c;
        std::vector<std::uint32_t> joint(256 * 256, 0);
        const std::vector<QRgb>& a = samples[size_t(from)];
        const std::vector<QRgb>& b = samples[size_t(to)];
        for (size_t i = 0; i < a.size(); ++i)
            ++joint[size_t((a[i] >> shift) & 0xff) * 256 + ((b[i] >> shift) & 0xff)];
        const auto curveInto = [&](int f, int t, const std::uint32_t* counts) {
            std::uint8_t* out = m_table.data() + ((size_t(f) * size_t(n) + size_t(t)) * 3 + size_t(c)) * 256;
            const std::array<float, 256> curve = monotoneMedians(counts);
            for (int v = 0; v < 256; ++v)
                out[v] = std::uint8_t(std::clamp(int(std::lround(curve[size_t(v)])), 0, 255));
        };
        curveInto(from, to, joint.data());
        std::vector<std::uint32_t> transposed(256 * 256);
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v)
                transposed[size_t(v) * 256 + size_t(u)] = joint[size_t(u) * 256 + size_t(v)];
        // Each task writes only its own pair's two curves, so the parallel tasks never share
        // output.
        curveInto(to, from, transposed.data());
    });
}
