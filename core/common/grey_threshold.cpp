/*
 * Finds the first grey level whose cumulative histogram reaches a percentile, mostly without a
 * full histogram. greyImageAndThreshold counts every eighth converted row, places an eight-level
 * window around the guess that gives, then converts every row into `grey` while counting only the
 * pixels at or above the window and on each of its levels. thresholdFromWindow settles the level
 * from those counts; only when it lies outside the window or is too close to call does
 * parallelHistogram count the whole image for thresholdFromHistogram.
 */
#include "core/common/grey_image.h"

#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <mutex>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// Consecutive pixels go to tables 0 to 3 in turn, a tail of up to three pixels to table 0.
void countGreyRow(const uchar* row, int width, std::uint32_t (*tables)[256])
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

void flushGreyTables(std::uint32_t (*tables)[256], std::int64_t histogram[256])
{
    for (int g = 0; g < 256; ++g) {
        histogram[g] += std::int64_t(tables[0][g]) + tables[1][g] + tables[2][g] + tables[3][g];
        tables[0][g] = tables[1][g] = tables[2][g] = tables[3][g] = 0;
    }
}

namespace {

// The threshold is searched in a window of eight grey levels: counts[0] is the
// number of pixels at or above `low`, counts[1 + k] of those at low + k.
constexpr int kWindow = kGreyWindow;

void countWindowScalar(const uchar* row, int begin, int end, int low, std::int64_t counts[1 + kWindow])
{
    for (int x = begin; x < end; ++x) {
        // Pixels below low give a negative k and count nowhere; those above the window count only
        // in counts[0].
        const int k = row[x] - low;
        if (k >= 0) {
            ++counts[0];
            if (k < kWindow)
                ++counts[1 + k];
        }
    }
}

#if KORVOHDR_X86_DISPATCH
// Byte tallies (at most 255 steps between flushes) summed with SAD.
KORVOHDR_TARGET_AVX2 inline std::int64_t tallySum(__m256i tally)
{
    // SAD against zero sums each group of eight byte tallies into a 64-bit lane, so the sum cannot
    // overflow.
    const __m256i sums = _mm256_sad_epu8(tally, _mm256_setzero_si256());
    return _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1)
         + _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3);
}

KORVOHDR_TARGET_AVX2 int countWindowAvx2(const uchar* row, int width, int low,
                                         std::int64_t counts[1 + kWindow])
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i lowBytes = _mm256_set1_epi8(char(low));
    int x = 0;
    while (x + 32 <= width) {
        __m256i atLeast = zero;
        __m256i t0 = zero, t1 = zero, t2 = zero, t3 = zero, t4 = zero, t5 = zero, t6 = zero,
                t7 = zero;
        // stop keeps every load inside the row (x + 32 <= width) and caps a round at 255 steps, so
        // no byte tally, which gains at most one a step, wraps.
        const int stop = std::min(width - 31, x + 255 * 32);
        for (; x < stop; x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            // subs_epu8(low, v) is zero exactly when v >= low; the compare then gives 0xFF, i.e.
            // -1, so subtracting it adds one.
            atLeast = _mm256_sub_epi8(atLeast,
                                      _mm256_cmpeq_epi8(_mm256_subs_epu8(lowBytes, v), zero));
            // For v below low the wrapped key is v - low + 256, at least 256 - low, which is 8 or
            // more when low is at most 248 as windowStart gives; so probe k matches only v = low +
            // k.
            const __m256i key = _mm256_sub_epi8(v, lowBytes);
            __m256i probe = zero;
            t0 = _mm256_sub_epi8(t0, _mm256_cmpeq_epi8(key, probe));
            probe = _mm256_add_epi8(probe, one);
            t1 = _mm256_sub_epi8(t1, _mm256_cmpeq_epi8(key, probe));
            probe = _mm256_add_epi8(probe, one);
            t2 = _mm256_sub_epi8(t2, _mm256_cmpeq_epi8(key, probe));
            probe = _mm256_add_epi8(probe, one);
            t3 = _mm256_sub_epi8(t3, _mm256_cmpeq_epi8(key, probe));
            probe = _mm256_add_epi8(probe, one);
            t4 = _mm256_sub_epi8(t4, _mm256_cmpeq_epi8(key, probe));
            probe = _mm256_add_epi8(probe, one);
            t5 = _mm256_sub_epi8(t5, _mm256_cmpeq_epi8(key, probe));
            probe = _mm256_add_epi8(probe, one);
            t6 = _mm256_sub_epi8(t6, _mm256_cmpeq_epi8(key, probe));
            probe = _mm256_add_epi8(probe, one);
            t7 = _mm256_sub_epi8(t7, _mm256_cmpeq_epi8(key, probe));
        }
        counts[0] += tallySum(atLeast);
        counts[1] += tallySum(t0);
        counts[2] += tallySum(t1);
        counts[3] += tallySum(t2);
        counts[4] += tallySum(t3);
        counts[5] += tallySum(t4);
        counts[6] += tallySum(t5);
        counts[7] += tallySum(t6);
        counts[8] += tallySum(t7);
    }
    // x is a multiple of 32; the rest of the row, under 32 pixels, goes to the scalar loop in
    // countWindow.
    return x;
}
#endif

void countWindow(const uchar* row, int width, int low, std::int64_t counts[1 + kWindow], bool avx2)
{
    int done = 0;
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        done = countWindowAvx2(row, width, low, counts);
#else
    (void)avx2;
#endif
    countWindowScalar(row, done, width, low, counts);
}

// Whether the cumulative fraction of the levels up to g has reached the
// percentile, told from the exact pixel count up to g. The definition sums the
// per-level fractions in double; that sum lies within 256 * 2^-52 of the exact
// fraction, far inside the margin, and pixel counts are 1/N apart, far outside
// it for any picture up to 10^11 pixels. So only a count whose fraction is
// (within the margin) the percentile itself is unsure, and for that one the
// double sum of the full histogram decides.
enum class Reached { No, Yes, Unsure };

// With 1000 pixels and percentile 0.5, a count of 510 gives Yes and 490 No; only a count within
// 1e-12 of the percentile, here exactly 500, is Unsure.
Reached fractionReached(std::int64_t countUpTo, std::int64_t pixels, double percentile)
{
    constexpr double margin = 1e-12;
    const double fraction = double(countUpTo) / double(pixels);
    if (fraction >= percentile + margin)
        return Reached::Yes;
    if (fraction <= percentile - margin)
        return Reached::No;
    return Reached::Unsure;
}

void parallelHistogram(const QImage& grey, std::int64_t histogram[256])
{
    const int w = grey.width();
    std::fill(histogram, histogram + 256, std::int64_t(0));
    std::mutex sumLock;
    korvohdr::parallelForRows(grey.height(), [&](int y0, int y1) {
        // Each call counts into its own tables and histogram and takes the lock only once, to add
        // its 256 sums to the shared histogram.
        std::uint32_t tables[4][256] = {};
        std::int64_t local[256] = {};
        for (int y = y0; y < y1; ++y) {
            countGreyRow(grey.constScanLine(y), w, tables);
            if (((y - y0) & 1023) == 1023) // a table counts at most 2^32 - 1
                flushGreyTables(tables, local);
        }
        flushGreyTables(tables, local);
        std::lock_guard<std::mutex> guard(sumLock);
        for (int g = 0; g < 256; ++g)
            histogram[g] += local[g];
    }, std::max(1, (1 << 15) / std::max(1, w)));
}

// The window starts three levels below the sample's guess, clamped so all eight levels lie in
// 0..255: a guess of 100 gives 97 to 104, 2 gives 0 to 7, 254 gives 248 to 255.
int windowStart(const std::int64_t sample[256], std::int64_t sampled, double percentile)
{
    const int guess = thresholdFromHistogram(sample, sampled, percentile);
    return std::clamp(guess - kWindow / 2 + 1, 0, 256 - kWindow);
}

// Declared here for the wrappers below; the definition further down is in the same unnamed
// namespace of this file.
int thresholdFromWindow(const QImage& grey, int low, const std::int64_t window[1 + kWindow],
                        double percentile);

} // namespace

int thresholdFromHistogram(const std::int64_t histogram[256], std::int64_t pixels,
                           double percentile)
{
    // Each level adds its count times 1/N, with 1/N computed once, to the running sum in this
    // order, which is the definition the window path reproduces exactly.
    const double inverse = 1.0 / double(pixels);
    double cumulative = 0.0;
    for (int g = 0; g < 256; ++g) {
        cumulative = double(histogram[g]) * inverse + cumulative;
        if (percentile <= cumulative)
            return g;
    }
    // Reached only when the rounded sum stays below the percentile, e.g. a percentile above 1; the
    // last level is then taken.
    return 255;
}

int greyImageAndThreshold(const QImage& exposure, QImage& grey, double percentile)
{
    const int w = exposure.width();
    const int h = exposure.height();
    const bool avx2 = korvohdr::cpuHasAvx2();
    // grey must already have the exposure's size, as newGreyImage makes it; the second pass writes
    // every row of it.
    uchar* const bits = grey.bits();
    const qsizetype stride = grey.bytesPerLine();
    const int minRows = std::max(1, (1 << 15) / std::max(1, w));
    std::mutex sumLock;

    // A guess from every eighth row places a window of eight levels around
    // the threshold.
    constexpr int kSampleStep = kGreySampleStep;
    std::int64_t sample[256] = {};
    // Sample index i converts exposure row 8i into a scratch row, so the guess writes nothing to
    // grey.
    korvohdr::parallelForRows((h + kSampleStep - 1) / kSampleStep, [&](int i0, int i1) {
        std::vector<uchar> row(size_t(w) + 32);
        std::uint32_t tables[4][256] = {};
        std::int64_t local[256] = {};
        for (int i = i0; i < i1; ++i) {
            greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(i * kSampleStep)), w,
                    row.data(), avx2);
            countGreyRow(row.data(), w, tables);
            if (((i - i0) & 1023) == 1023)
                flushGreyTables(tables, local);
        }
        flushGreyTables(tables, local);
        std::lock_guard<std::mutex> guard(sumLock);
        for (int g = 0; g < 256; ++g)
            sample[g] += local[g];
    }, std::max(1, minRows / kSampleStep));
    // For h = 1001, rows 0, 8, ..., 1000 are sampled: 126 rows of w pixels.
    const std::int64_t sampled = std::int64_t(w) * ((h + kSampleStep - 1) / kSampleStep);
    const int low = windowStart(sample, sampled, percentile);

    // Converting, and counting the window while the new row is in the cache.
    std::int64_t window[1 + kWindow] = {};
    // Each row is counted right after it is written into grey, while still in the cache; each task
    // sums into local counts and adds them to window under the lock.
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        std::int64_t local[1 + kWindow] = {};
        for (int y = y0; y < y1; ++y) {
            uchar* dst = bits + y * stride;
            greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)), w, dst, avx2);
            countWindow(dst, w, low, local, avx2);
        }
        std::lock_guard<std::mutex> guard(sumLock);
        for (int k = 0; k <= kWindow; ++k)
            window[k] += local[k];
    }, minRows);
    return thresholdFromWindow(grey, low, window, percentile);
}

int greyWindowStart(const std::int64_t sample[256], std::int64_t sampled, double percentile)
{
    return windowStart(sample, sampled, percentile);
}

void countGreyWindow(const uchar* row, int width, int low, std::int64_t counts[1 + kGreyWindow],
                     bool avx2)
{
    countWindow(row, width, low, counts, avx2);
}

int greyThresholdFromWindow(const QImage& grey, int low, const std::int64_t counts[1 + kGreyWindow],
                            double percentile)
{
    return thresholdFromWindow(grey, low, counts, percentile);
}

namespace {

int thresholdFromWindow(const QImage& grey, int low, const std::int64_t window[1 + kWindow],
                        double percentile)
{
    const std::int64_t pixels = std::int64_t(grey.width()) * std::int64_t(grey.height());
    std::int64_t upTo = pixels - window[0]; // the pixels below the window
    // If the pixels below the window already reach the percentile, or nearly, the threshold lies
    // below low and the loop is skipped.
    if (fractionReached(upTo, pixels, percentile) == Reached::No) {
        for (int k = 0; k < kWindow; ++k) {
            // Example: 1000 pixels, percentile 0.5, 400 below the window and 50 and 60 on its
            // first two levels: 450 is No, 510 is Yes, so low + 1 is returned.
            upTo += window[1 + k];
            const Reached r = fractionReached(upTo, pixels, percentile);
            if (r == Reached::Yes)
                return low + k;
            if (r == Reached::Unsure)
                break;
        }
    }
    // Outside the window, or a near tie: the full histogram decides.
    std::int64_t histogram[256];
    parallelHistogram(grey, histogram);
    return thresholdFromHistogram(histogram, pixels, percentile);
}

} // namespace

// Always counts the whole image, the same path thresholdFromWindow falls back to.
int greyThreshold(const QImage& grey, double percentile)
{
    std::int64_t histogram[256];
    parallelHistogram(grey, histogram);
    return thresholdFromHistogram(histogram, std::int64_t(grey.width()) * std::int64_t(grey.height()),
                                  percentile);
}
