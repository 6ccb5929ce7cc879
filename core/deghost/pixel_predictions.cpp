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
            for (int k = 0; k < n; ++k)
                samples[size_t(k)].push_back(rows[size_t(k)].at(x));
        }
    }
    m_table.assign(size_t(n) * size_t(n) * 3 * 256, 0);
    korvohdr::parallelForEach(n * n * 3, [&](int task) {
        const int c = task % 3;
        const int from = task / 3 / n;
        const int to = task / 3 % n;
        std::uint8_t* out = m_table.data() + size_t(task) * 256;
        if (from == to) {
            for (int v = 0; v < 256; ++v)
                out[v] = std::uint8_t(v);
            return;
        }
        const int shift = 16 - 8 * c;
        std::vector<std::uint32_t> joint(256 * 256, 0);
        const std::vector<QRgb>& a = samples[size_t(from)];
        const std::vector<QRgb>& b = samples[size_t(to)];
        for (size_t i = 0; i < a.size(); ++i)
            ++joint[size_t((a[i] >> shift) & 0xff) * 256 + ((b[i] >> shift) & 0xff)];
        const std::array<float, 256> curve = monotoneMedians(joint.data());
        for (int v = 0; v < 256; ++v)
            out[v] = std::uint8_t(std::clamp(int(std::lround(curve[size_t(v)])), 0, 255));
    });
}
