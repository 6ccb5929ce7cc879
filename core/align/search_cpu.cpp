#include "core/align/mtb_align.h"

#include "core/align/candidate_choice.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// One byte per pixel: bit 0 the threshold bit (grey >= t), bit 1 the exclusion
// bit (1 = the pixel counts, i.e. grey <= t - noise or grey >= t + noise).
std::vector<uchar> levelBitmaps(const QImage& grey, int threshold, int noise)
{
    const int w = grey.width();
    const int h = grey.height();
    uchar code[256];
    for (int p = 0; p < 256; ++p) {
        const int bit = p >= threshold ? 1 : 0;
        const int counts = (p <= threshold - noise || p >= threshold + noise) ? 2 : 0;
        code[p] = uchar(bit | counts);
    }
    std::vector<uchar> bitmaps(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        uchar* out = bitmaps.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            out[x] = code[row[x]];
    }
    return bitmaps;
}

// Differences between the reference bitmaps and the moving ones read at
// (x - cx, y - cy); positions outside the moving level count as excluded.
std::int64_t countRows(const uchar* ref, const uchar* mov, int w, int h, int cx, int cy,
                       int rowBegin, int rowEnd)
{
    const int y0 = std::max({rowBegin, cy, 0});
    const int y1 = std::min({rowEnd, h + cy, h});
    const int x0 = std::max(0, cx);
    const int x1 = std::min(w, w + cx);
    std::int64_t count = 0;
    for (int y = y0; y < y1; ++y) {
        const uchar* a = ref + size_t(y) * size_t(w);
        const uchar* b = mov + size_t(y - cy) * size_t(w) - cx;
        unsigned rowCount = 0;
        for (int x = x0; x < x1; ++x)
            rowCount += unsigned((a[x] ^ b[x]) & (a[x] >> 1) & (b[x] >> 1) & 1);
        count += rowCount;
    }
    return count;
}

} // namespace

void searchShiftCpu(const QImage& grey1, int threshold1, const QImage& grey2, int threshold2,
                    int noise, int level, int& dx, int& dy)
{
    int sx = 0;
    int sy = 0;
    if (level > 0) {
        searchShiftCpu(halveGrey(grey1), threshold1, halveGrey(grey2), threshold2, noise,
                       level - 1, sx, sy);
        sx *= 2;
        sy *= 2;
    }

    const int w = grey1.width();
    const int h = grey1.height();
    const std::vector<uchar> ref = levelBitmaps(grey1, threshold1, noise);
    const std::vector<uchar> mov = levelBitmaps(grey2, threshold2, noise);

    std::int64_t counts[kCandidateCount] = {};
    std::mutex sumLock;
    korvohdr::parallelForRows(h, [&](int rowBegin, int rowEnd) {
        std::array<std::int64_t, kCandidateCount> local{};
        for (int i = 0; i < kCandidateCount; ++i)
            local[i] = countRows(ref.data(), mov.data(), w, h, sx + candidateX(i),
                                 sy + candidateY(i), rowBegin, rowEnd);
        std::lock_guard<std::mutex> guard(sumLock);
        for (int i = 0; i < kCandidateCount; ++i)
            counts[i] += local[i];
    }, 64);

    chooseCandidate(counts, std::int64_t(grey1.width()) * std::int64_t(grey2.height()), sx, sy,
                    dx, dy);
}
