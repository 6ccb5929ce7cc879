#include "core/merge/hdr_combine_cpu.h"

#include "core/common/cpu_features.h"
#include "core/common/pixel_words.h"
#include "core/common/result_memory.h"
#include "core/common/parallel_rows.h"
#include "core/common/hdr_weight.h"
#include "core/common/warp_bounds_avx2.h"

#include <algorithm>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// The mean is computed straight into the result, one row of every exposure at
// a time: no per-pixel sums are kept, so the only memory besides the inputs is
// the output image. Per pixel and channel the float operations are exactly
// those of the plain definition, in its order: sum = 0, then for each exposure
// in turn sum += c * w (a product, then a sum: never fused), and finally
// int(sum / weightSum + tolerance). The weight comes from the 511-entry table,
// which holds the very floats QColor-based lightness gives.

namespace {

constexpr int kMaxExposures = 9;

template <int N>
void combineRowScalar(const QRgb* const* rows, int begin, int end, const float* weightOf, QRgb* out)
{
    for (int x = begin; x < end; ++x) {
        HdrPixelSums sums;
        for (int k = 0; k < N; ++k) {
            const QRgb p = rows[k][x];
            addWeightedPixel(qRed(p), qGreen(p), qBlue(p), weightOf, sums);
        }
        out[x] = qRgb(hdrChannel(sums.c0, sums.weight), hdrChannel(sums.c1, sums.weight),
                      hdrChannel(sums.c2, sums.weight));
    }
}

#if KORVOHDR_X86_DISPATCH
// Eight pixels at a time; returns how many pixels of the row it did (a multiple
// of eight), the rest is left to the scalar loop.
template <int N>
KORVOHDR_TARGET_AVX2 int combineRowAvx2(const QRgb* const* rows, int width, const float* weightOf,
                                        QRgb* out)
{
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256 tolerance = _mm256_set1_ps(kHdrTruncationTolerance);
    const __m256i limit = _mm256_set1_epi32(255);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256 r = _mm256_setzero_ps(), g = _mm256_setzero_ps(), b = _mm256_setzero_ps(),
               w = _mm256_setzero_ps();
        for (int k = 0; k < N; ++k) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
            const __m256i red = _mm256_and_si256(_mm256_srli_epi32(p, 16), byteMask);
            const __m256i green = _mm256_and_si256(_mm256_srli_epi32(p, 8), byteMask);
            const __m256i blue = _mm256_and_si256(p, byteMask);
            const __m256i largest = _mm256_max_epi32(_mm256_max_epi32(red, green), blue);
            const __m256i smallest = _mm256_min_epi32(_mm256_min_epi32(red, green), blue);
            const __m256 weight =
                _mm256_i32gather_ps(weightOf, _mm256_add_epi32(largest, smallest), 4);
            r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_cvtepi32_ps(red), weight));
            g = _mm256_add_ps(g, _mm256_mul_ps(_mm256_cvtepi32_ps(green), weight));
            b = _mm256_add_ps(b, _mm256_mul_ps(_mm256_cvtepi32_ps(blue), weight));
            w = _mm256_add_ps(w, weight);
        }
        const __m256i qr = _mm256_min_epi32(
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_div_ps(r, w), tolerance)), limit);
        const __m256i qg = _mm256_min_epi32(
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_div_ps(g, w), tolerance)), limit);
        const __m256i qb = _mm256_min_epi32(
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_div_ps(b, w), tolerance)), limit);
        const __m256i word = _mm256_or_si256(
            _mm256_or_si256(alpha, _mm256_slli_epi32(qr, 16)),
            _mm256_or_si256(_mm256_slli_epi32(qg, 8), qb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), word);
    }
    return x;
}

// GCC 12's AVX-512 intrinsics pass an undefined vector as the unmasked
// operand, which its flow analysis reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// combineRowAvx2 sixteen pixels at a time: the same float operations on
// twice the lanes (the quotients are IEEE divisions either way), so the same
// words. Returns how many pixels it did (a multiple of sixteen).
template <int N>
KORVOHDR_TARGET_AVX512 int combineRowAvx512(const QRgb* const* rows, int width,
                                            const float* weightOf, QRgb* out)
{
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    const __m512 tolerance = _mm512_set1_ps(kHdrTruncationTolerance);
    const __m512i limit = _mm512_set1_epi32(255);
    const __m512i alpha = _mm512_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m512 r = _mm512_setzero_ps(), g = _mm512_setzero_ps(), b = _mm512_setzero_ps(),
               w = _mm512_setzero_ps();
        for (int k = 0; k < N; ++k) {
            const __m512i p = _mm512_loadu_si512(rows[k] + x);
            const __m512i red = _mm512_and_si512(_mm512_srli_epi32(p, 16), byteMask);
            const __m512i green = _mm512_and_si512(_mm512_srli_epi32(p, 8), byteMask);
            const __m512i blue = _mm512_and_si512(p, byteMask);
            const __m512i largest = _mm512_max_epi32(_mm512_max_epi32(red, green), blue);
            const __m512i smallest = _mm512_min_epi32(_mm512_min_epi32(red, green), blue);
            const __m512 weight =
                _mm512_i32gather_ps(_mm512_add_epi32(largest, smallest), weightOf, 4);
            r = _mm512_add_ps(r, _mm512_mul_ps(_mm512_cvtepi32_ps(red), weight));
            g = _mm512_add_ps(g, _mm512_mul_ps(_mm512_cvtepi32_ps(green), weight));
            b = _mm512_add_ps(b, _mm512_mul_ps(_mm512_cvtepi32_ps(blue), weight));
            w = _mm512_add_ps(w, weight);
        }
        const __m512i qr = _mm512_min_epi32(
            _mm512_cvttps_epi32(_mm512_add_ps(_mm512_div_ps(r, w), tolerance)), limit);
        const __m512i qg = _mm512_min_epi32(
            _mm512_cvttps_epi32(_mm512_add_ps(_mm512_div_ps(g, w), tolerance)), limit);
        const __m512i qb = _mm512_min_epi32(
            _mm512_cvttps_epi32(_mm512_add_ps(_mm512_div_ps(b, w), tolerance)), limit);
        const __m512i word = _mm512_or_si512(
            _mm512_or_si512(alpha, _mm512_slli_epi32(qr, 16)),
            _mm512_or_si512(_mm512_slli_epi32(qg, 8), qb));
        _mm512_storeu_si512(out + x, word);
    }
    return x;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Which loops a row runs: the plain one alone, or AVX2's first, or
// AVX-512's, then AVX2's, then the plain one for what is left.
enum class RowLoops { Plain, Avx2, Avx512 };

template <int N>
void combineRow(const QRgb* const* rows, int width, const float* weightOf, QRgb* out,
                RowLoops loops)
{
    int done = 0;
#if KORVOHDR_X86_DISPATCH
    if (loops == RowLoops::Avx512)
        done = combineRowAvx512<N>(rows, width, weightOf, out);
    if (loops != RowLoops::Plain) {
        const QRgb* rest[N];
        for (int k = 0; k < N; ++k)
            rest[k] = rows[k] + done;
        done += combineRowAvx2<N>(rest, width - done, weightOf, out + done);
    }
#else
    (void)loops;
#endif
    combineRowScalar<N>(rows, done, width, weightOf, out);
}

RowLoops rowLoops()
{
    static const RowLoops loops = korvohdr::cpuHasAvx2()
#if KORVOHDR_X86_DISPATCH
        ? (korvohdr::cpuHasAvx512() ? RowLoops::Avx512 : RowLoops::Avx2)
#else
        ? RowLoops::Avx2
#endif
        : RowLoops::Plain;
    return loops;
}

using RowFunction = void (*)(const QRgb* const*, int, const float*, QRgb*, RowLoops);

RowFunction rowFunctionFor(int n)
{
    switch (n) {
    case 1: return combineRow<1>;
    case 2: return combineRow<2>;
    case 3: return combineRow<3>;
    case 4: return combineRow<4>;
    case 5: return combineRow<5>;
    case 6: return combineRow<6>;
    case 7: return combineRow<7>;
    case 8: return combineRow<8>;
    default: return combineRow<9>;
    }
}

} // namespace

void combineWordRows(const QRgb* const* rows, int n, int width, QRgb* out)
{
    rowFunctionFor(std::clamp(n, 1, kMaxExposures))(rows, width, hdrWeightTable(), out, rowLoops());
}

void combineExposuresCpu(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                         QImage& result)
{
    const int n = std::min(int(exposures.size()), kMaxExposures);
    const int width = result.width();
    const int height = result.height();
    if (n == 0 || width == 0 || height == 0)
        return;
    for (int k = 0; k < n; ++k)
        Q_ASSERT(isWordFormat(exposures[k].format()) && exposures[k].size() == result.size());
    const float* weightOf = hdrWeightTable();
    const RowLoops loops = rowLoops();
    const RowFunction combine = rowFunctionFor(n);
    QPoint offset[kMaxExposures];
    for (int k = 0; k < n; ++k)
        offset[k] = k < offsets.size() ? offsets[k] : QPoint(0, 0);

    // Detach once here, not from the worker threads.
    uchar* const out = result.bits();
    const qsizetype outStride = result.bytesPerLine();
    const int minRows = std::max(1, (1 << 16) / width);
    korvohdr::parallelForRows(height, [&](int y0, int y1) {
        prefaultRows(result, y0, y1);
        // Words of a translated exposure that the translation uncovers are 0.
        std::vector<QRgb> zeros;
        std::vector<QRgb> edges;
        const QRgb* source[kMaxExposures] = {};
        const QRgb* rows[kMaxExposures] = {};
        for (int y = y0; y < y1; ++y) {
            QRgb* const target = reinterpret_cast<QRgb*>(out + y * outStride);
            // Columns [left, right) are covered by every exposure.
            int left = 0;
            int right = width;
            for (int k = 0; k < n; ++k) {
                const int sy = y - offset[k].y();
                source[k] = (sy >= 0 && sy < height)
                    ? reinterpret_cast<const QRgb*>(exposures[k].constScanLine(sy))
                    : nullptr;
                if (source[k]) {
                    left = std::max(left, offset[k].x());
                    right = std::min(right, width + offset[k].x());
                }
            }
            if (left < right) {
                for (int k = 0; k < n; ++k) {
                    if (source[k]) {
                        rows[k] = source[k] + (left - offset[k].x());
                    } else {
                        if (zeros.empty())
                            zeros.assign(size_t(width), 0u);
                        rows[k] = zeros.data();
                    }
                }
                combine(rows, right - left, weightOf, target + left, loops);
            } else {
                left = right = width;
            }
            // The uncovered edges, from words copied with their zeros.
            const int spans[2][2] = {{0, left}, {right, width}};
            for (const auto& span : spans) {
                const int a = span[0];
                const int b = span[1];
                if (a >= b)
                    continue;
                edges.resize(size_t(n) * size_t(width));
                for (int k = 0; k < n; ++k) {
                    QRgb* words = edges.data() + size_t(k) * size_t(width);
                    for (int x = a; x < b; ++x) {
                        const int sx = x - offset[k].x();
                        words[x - a] = (source[k] && sx >= 0 && sx < width) ? source[k][sx] : 0u;
                    }
                    rows[k] = words;
                }
                combine(rows, b - a, weightOf, target + a, loops);
            }
        }
    }, minRows);
}
