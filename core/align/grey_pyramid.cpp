#include "core/align/mtb_align.h"

#include "core/align/bit_pyramid.h"
#include "core/align/half_sampling.h"
#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <QtCore/QVector>

#include <algorithm>
#include <cstring>
#include <mutex>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

QVector<QRgb> greyColourTable()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u + QRgb(i) * 0x010101u;
    return table;
}

inline uchar greyOf(QRgb p)
{
    return uchar((11 * int((p >> 16) & 0xFF) + 16 * int((p >> 8) & 0xFF) + 5 * int(p & 0xFF)) >> 5);
}

void greyRowScalar(const QRgb* src, int begin, int end, uchar* dst)
{
    for (int x = begin; x < end; ++x)
        dst[x] = greyOf(src[x]);
}

#if KORVOHDR_X86_DISPATCH
// 32 pixels a step: 11 R + 5 B with one multiply-add of the 16-bit halves,
// 16 G as a shift, then packed down to bytes in pixel order.
KORVOHDR_TARGET_AVX2 int greyRowAvx2(const QRgb* src, int width, uchar* dst)
{
    const __m256i redBlueMask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i redBlueWeights = _mm256_set1_epi32((11 << 16) | 5);
    const __m256i greenMask = _mm256_set1_epi32(0x0FF0);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i grey[4];
        for (int i = 0; i < 4; ++i) {
            const __m256i p =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x + 8 * i));
            const __m256i redBlue =
                _mm256_madd_epi16(_mm256_and_si256(p, redBlueMask), redBlueWeights);
            const __m256i green = _mm256_and_si256(_mm256_srli_epi32(p, 4), greenMask);
            grey[i] = _mm256_srli_epi32(_mm256_add_epi32(redBlue, green), 5);
        }
        const __m256i low = _mm256_packus_epi32(grey[0], grey[1]);
        const __m256i high = _mm256_packus_epi32(grey[2], grey[3]);
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
    return x;
}
#endif

void greyRow(const QRgb* src, int width, uchar* dst, bool avx2)
{
    int done = 0;
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        done = greyRowAvx2(src, width, dst);
#else
    (void)avx2;
#endif
    greyRowScalar(src, done, width, dst);
}

// Four interleaved tables, so that runs of one grey level do not wait on the
// same counter.
void countRow(const uchar* row, int width, std::uint32_t (*tables)[256])
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        ++tables[0][row[x]];
        ++tables[1][row[x + 1]];
        ++tables[2][row[x + 2]];
        ++tables[3][row[x + 3]];
    }
    for (; x < width; ++x)
        ++tables[0][row[x]];
}

} // namespace

QImage greyImageWithHistogram(const QImage& exposure, std::int64_t histogram[256])
{
    QImage grey(exposure.width(), exposure.height(), QImage::Format_Indexed8);
    if (grey.isNull()) {
        if (histogram)
            std::fill(histogram, histogram + 256, std::int64_t(0));
        return grey;
    }
    grey.setColorTable(greyColourTable());
    greyImageInto(exposure, grey, histogram);
    return grey;
}

void greyImageInto(const QImage& exposure, QImage& grey, std::int64_t histogram[256])
{
    const int w = exposure.width();
    const int h = exposure.height();
    if (histogram)
        std::fill(histogram, histogram + 256, std::int64_t(0));
    const bool avx2 = korvohdr::cpuHasAvx2();
    uchar* const bits = grey.bits();
    const qsizetype stride = grey.bytesPerLine();
    std::mutex sumLock;
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        std::uint32_t tables[4][256] = {};
        // Row counts stay far below 2^32 per table between flushes.
        std::int64_t local[256] = {};
        for (int y = y0; y < y1; ++y) {
            uchar* dst = bits + y * stride;
            greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)), w, dst, avx2);
            if (histogram)
                countRow(dst, w, tables);
            if (histogram && ((y - y0) & 1023) == 1023) {
                for (int g = 0; g < 256; ++g) {
                    local[g] += std::int64_t(tables[0][g]) + tables[1][g] + tables[2][g] + tables[3][g];
                    tables[0][g] = tables[1][g] = tables[2][g] = tables[3][g] = 0;
                }
            }
        }
        if (!histogram)
            return;
        for (int g = 0; g < 256; ++g)
            local[g] += std::int64_t(tables[0][g]) + tables[1][g] + tables[2][g] + tables[3][g];
        std::lock_guard<std::mutex> guard(sumLock);
        for (int g = 0; g < 256; ++g)
            histogram[g] += local[g];
    }, std::max(1, (1 << 15) / std::max(1, w)));
}

int thresholdFromHistogram(const std::int64_t histogram[256], std::int64_t pixels,
                           double percentile)
{
    const double inverse = 1.0 / double(pixels);
    double cumulative = 0.0;
    for (int g = 0; g < 256; ++g) {
        cumulative = double(histogram[g]) * inverse + cumulative;
        if (percentile <= cumulative)
            return g;
    }
    return 255;
}

QImage greyImage(const QImage& exposure)
{
    return greyImageWithHistogram(exposure, nullptr);
}

int greyThreshold(const QImage& grey, double percentile)
{
    const int w = grey.width();
    const int h = grey.height();
    std::uint32_t tables[4][256] = {};
    std::int64_t histogram[256] = {};
    for (int y = 0; y < h; ++y) {
        countRow(grey.constScanLine(y), w, tables);
        if ((y & 1023) == 1023 || y == h - 1) {
            for (int g = 0; g < 256; ++g) {
                histogram[g] += std::int64_t(tables[0][g]) + tables[1][g] + tables[2][g] + tables[3][g];
                tables[0][g] = tables[1][g] = tables[2][g] = tables[3][g] = 0;
            }
        }
    }
    return thresholdFromHistogram(histogram, std::int64_t(w) * std::int64_t(h), percentile);
}

QImage halveGrey(const QImage& grey)
{
    const int w = grey.width();
    const int h = grey.height();
    const std::vector<int> columns = halfSampleIndices(w);
    const std::vector<int> rows = halfSampleIndices(h);
    QImage half(int(columns.size()), int(rows.size()), QImage::Format_Indexed8);
    if (half.isNull())
        return half;
    half.setColorTable(grey.colorTable());
    for (int i = 0; i < int(rows.size()); ++i) {
        const uchar* src = grey.constScanLine(rows[size_t(i)]);
        uchar* dst = half.scanLine(i);
        for (size_t j = 0; j < columns.size(); ++j)
            dst[j] = src[columns[j]];
    }
    return half;
}
