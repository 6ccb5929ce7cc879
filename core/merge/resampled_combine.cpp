/*
 * Combines a bracket whose exposures are placed by per-exposure QTransforms from a
 * BracketPlacement: at 8 bits through combineWordRows, at 16 bits with its own interpolation and
 * weighting. Positions are fixed point in 1/kWarpUnit pixel (4096), each exposure is read
 * bilinearly, and it counts as black where it does not cover a pixel. At 16 bits a row runs
 * through the fused AVX-512 loop, then the fused AVX2 loop, then row buffers of interpolated
 * channels and per-pixel sums for whatever is left. The fused loops need every exposure in 32-bit
 * words that fit 32-bit indexing. The vector loops repeat the scalar float operations in the same
 * order.
 */
#include "core/merge/resampled_combine.h"

#include "core/common/cpu_features.h"
#include "core/common/hdr_weight.h"
#include "core/common/parallel_rows.h"
#include "core/common/pixel_words.h"
#include "core/common/result_memory.h"
#include "core/common/warp_bounds_avx2.h"
#include "core/common/warped_rows.h"
#include "core/merge/hdr_combine16_cpu.h"
#include "core/merge/hdr_combine_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// Every worker warps one result row of each exposure into a row of its own
// and combines those rows; exposures whose transform is the identity are
// read in place. Nothing of image size is allocated besides the result
// (and, for 16 bits, copies of exposures in formats the loop cannot read).

namespace {

// Exposures past the ninth are left out by both entries.
constexpr int kMaxExposures = 9; // as the integer combinations
// Pixels of a row warped and combined at a time: a multiple of 16, where
// the warp computes its positions exactly (any would give the same words).
constexpr int kSegment = 1024;

} // namespace

// The 8-bit resampled mean. Each exposure must be in a word format and of the result's size
// (asserted), and is read through placement.transform(k). An empty bracket or result returns
// without writing anything.
void combineResampledCpu(const QList<QImage>& exposures, const BracketPlacement& placement,
                         QImage& result)
{
    const int n = std::min(int(exposures.size()), kMaxExposures);
    const int width = result.width();
    const int height = result.height();
    if (n == 0 || width == 0 || height == 0)
        return;
    QTransform transforms[kMaxExposures];
    bool inPlace[kMaxExposures];
    for (int k = 0; k < n; ++k) {
        Q_ASSERT(isWordFormat(exposures[k].format()) && exposures[k].size() == result.size());
        transforms[k] = placement.transform(k);
        inPlace[k] = transforms[k].isIdentity();
    }
    // bits() is taken once, before the workers start, so any detach of result's pixels happens on
    // this thread.
    uchar* const out = result.bits();
    const qsizetype outStride = result.bytesPerLine();
    // At least 32768 pixels a task: width 4000 gives 8 rows, and any width above 32768 gives 1.
    const int minRows = std::max(1, (1 << 15) / width);
    korvohdr::parallelForRows(height, [&](int y0, int y1) {
        prefaultRows(result, y0, y1);
        // A row is worked in segments whose warped words stay in the
        // nearest cache between warping and combining.
        const int segment = std::min(width, kSegment);
        // Exposure k's warped segment lives at k * segment in this per-worker buffer, which is
        // reused for every segment and row.
        std::vector<QRgb> warped(size_t(n) * size_t(segment));
        const QRgb* rows[kMaxExposures] = {};
        for (int y = y0; y < y1; ++y) {
            QRgb* const target = reinterpret_cast<QRgb*>(out + y * outStride);
            for (int x = 0; x < width; x += segment) {
                const int count = std::min(segment, width - x);
                for (int k = 0; k < n; ++k) {
                    if (inPlace[k]) {
                        // An identity transform's pixels are the exposure's own words, from row y,
                        // column x on, with no copy.
                        rows[k] = reinterpret_cast<const QRgb*>(exposures[k].constScanLine(y)) + x;
                    } else {
                        QRgb* row = warped.data() + size_t(k) * size_t(segment);
                        // warpWordRow fills exposure k's slice with the count words of this
                        // segment.
                        warpWordRow(exposures[k], transforms[k], y, x, count, row);
                        rows[k] = row;
                    }
                }
                // Runs the same row loops as combineExposuresCpu on these rows and writes count
                // words of the result.
                combineWordRows(rows, n, count, target + x);
            }
        }
    }, minRows);
}

namespace {

// An exposure as the 16-bit loop reads it: 32-bit words or RGBA64 pixels,
// converted once when it comes in another format.
struct DeepSource
{
    // The pixels the loops read: the exposure itself when its format is readable, a converted copy
    // otherwise.
    QImage image;
    // True for 32-bit words, whose channels are widened by 257; false for RGBA64 or RGBX64, read
    // at 16 bits.
    bool words = false;

    explicit DeepSource(const QImage& exposure)
    {
        const QImage::Format f = exposure.format();
        // Word formats and RGBX64/RGBA64 are shared unconverted. Other formats deeper than 32
        // bits, and Grayscale16, become RGBA64 so they keep 16 bits. Everything else becomes the
        // word format pixelWordFormat picks.
        if (isWordFormat(f)) {
            image = exposure;
            words = true;
        } else if (f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64) {
            image = exposure;
        } else if (exposure.depth() > 32 || f == QImage::Format_Grayscale16) {
            image = exposure.convertToFormat(QImage::Format_RGBA64);
        } else {
            image = exposure.convertToFormat(pixelWordFormat(exposure));
            words = true;
        }
        // A null image, from a failed conversion or a null exposure, throws bad_alloc out of
        // combineResampled16Cpu; sources are built before any worker runs.
        if (image.isNull())
            throw std::bad_alloc();
    }
};

// Channels at 16 bits of pixel x of a row of 32-bit words or of RGBA64.
template <bool Words>
inline void channelsAt(const uchar* row, int x, float c[3])
{
    // Widening by 257 maps 255 to 65535 and 128 to 32896; alpha is never read.
    if (Words) {
        const QRgb p = reinterpret_cast<const QRgb*>(row)[x];
        c[0] = float(qRed(p) * 257);
        c[1] = float(qGreen(p) * 257);
        c[2] = float(qBlue(p) * 257);
    } else {
        // QRgba64 already holds 16-bit channels.
        const QRgba64 p = reinterpret_cast<const QRgba64*>(row)[x];
        c[0] = float(p.red());
        c[1] = float(p.green());
        c[2] = float(p.blue());
    }
}

// One result row of an exposure at 16 bits per channel: each pixel
// interpolated at its position (ex, ey) and rounded, black where the
// exposure does not cover it. Rows apart per channel, for the weighting loop.
template <bool Words>
void interpolatedRow(const QImage& image, const std::int32_t* ex, const std::int32_t* ey,
                     int begin, int width, float* red, float* green, float* blue)
{
    const int w = image.width(), h = image.height();
    const uchar* bits = image.constBits();
    const qsizetype stride = image.bytesPerLine();
    // A pixel is covered when it lies less than half a pixel beyond the first or last centre. For
    // w = 100 and kWarpUnit 4096, px must lie in (-2048, 407552).
    const std::int64_t half = kWarpUnit / 2;
    const std::int64_t right = std::int64_t(w) * kWarpUnit - half;
    const std::int64_t bottom = std::int64_t(h) * kWarpUnit - half;
    const std::int64_t lastX = std::int64_t(w - 1) * kWarpUnit;
    const std::int64_t lastY = std::int64_t(h - 1) * kWarpUnit;
    for (int x = begin; x < width; ++x) {
        const std::int64_t px = ex[x], py = ey[x];
        if (!(px > -half && px < right && py > -half && py < bottom)) {
            red[x] = green[x] = blue[x] = 0.0f;
            continue;
        }
        // Inside that half-pixel border the position is clamped onto the outer centres, so edge
        // pixels repeat there instead of blending with black.
        const std::int64_t cx = std::clamp<std::int64_t>(px, 0, lastX);
        const std::int64_t cy = std::clamp<std::int64_t>(py, 0, lastY);
        const int ix = int(cx / kWarpUnit), iy = int(cy / kWarpUnit);
        // On the last column or row the right or lower neighbour is the pixel itself, so the blend
        // never reads past the image.
        const int ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
        const uchar* row0 = bits + iy * stride;
        const uchar* row1 = bits + iy1 * stride;
        // cx and cy are non-negative after clamping, so / and % give the whole pixel and the
        // fraction in 1/kWarpUnit.
        const int restX = int(cx % kWarpUnit), restY = int(cy % kWarpUnit);
        float a[3];
        channelsAt<Words>(row0, ix, a);
        if (restX == 0 && restY == 0) {
            // On a pixel centre: the pixel itself (what the blend gives there).
            red[x] = a[0];
            green[x] = a[1];
            blue[x] = a[2];
            continue;
        }
        // Bilinear blend: along x on both rows, then along y, then rounded half up by truncating
        // after adding 0.5. With a = 0, b = 65535, restX = 2048 and restY = 0: fx = 0.5, top =
        // 32767.5, value = int(32768.0) = 32768.
        const float fx = float(restX) / kWarpUnit;
        const float fy = float(restY) / kWarpUnit;
        float b[3], c[3], d[3];
        channelsAt<Words>(row0, ix1, b);
        channelsAt<Words>(row1, ix, c);
        channelsAt<Words>(row1, ix1, d);
        float value[3];
        for (int i = 0; i < 3; ++i) {
            const float top = a[i] + (b[i] - a[i]) * fx;
            const float lower = c[i] + (d[i] - c[i]) * fx;
            value[i] = float(int(top + (lower - top) * fy + 0.5f)); // never negative
        }
        red[x] = value[0];
        green[x] = value[1];
        blue[x] = value[2];
    }
}

// Whether the vector loops can index the words of `image` in 32 bits.
inline bool deepWordsFit(const QImage& image)
{
    // The fused loops keep positions and word indices in int. 2^18 pixels times 4096 units is
    // 2^30, below 2^31, and stride words times height must stay below it too.
    return image.width() < (1 << 18) && image.height() < (1 << 18)
           && double(image.bytesPerLine() / 4) * image.height() < 2147483647.0;
}

#if KORVOHDR_X86_DISPATCH
// One channel of eight words at 16 bits, as floats.
KORVOHDR_TARGET_AVX2 inline __m256 channelAvx2(__m256i words, int shift)
{
    // shift 16, 8 or 0 picks red, green or blue of an ARGB word; the product by 257 matches
    // channelsAt.
    const __m256i level = _mm256_and_si256(_mm256_srli_epi32(words, shift), _mm256_set1_epi32(0xff));
    return _mm256_cvtepi32_ps(_mm256_mullo_epi32(level, _mm256_set1_epi32(257)));
}

// interpolatedRow<true> eight pixels at a time: the same float operations in
// the same order, the words gathered. Returns how many pixels it did.
KORVOHDR_TARGET_AVX2 int interpolatedWordsAvx2(const QImage& image, const std::int32_t* ex,
                                               const std::int32_t* ey, int width, float* red,
                                               float* green, float* blue)
{
    const int w = image.width(), h = image.height();
    const qsizetype strideWords = image.bytesPerLine() / 4;
    // Positions and word indices in 32 bits.
    if (w >= (1 << 18) || h >= (1 << 18) || double(strideWords) * h >= 2147483647.0)
        return 0;
    const int* base = reinterpret_cast<const int*>(image.constBits());
    const korvohdr::WarpBoundsAvx2 bounds = korvohdr::warpBoundsAvx2(w, h, strideWords);
    const __m256i lastX = bounds.lastX, lastY = bounds.lastY;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rest = _mm256_set1_epi32(kWarpUnit - 1);
    const __m256 unit = _mm256_set1_ps(float(kWarpUnit)), half = _mm256_set1_ps(0.5f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    static_assert(kWarpUnit == 4096, "positions in 1/4096 pixel");
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ex + x));
        const __m256i py = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ey + x));
        // Lanes are set where the position is covered.
        const __m256i inside = korvohdr::insideAvx2(bounds, px, py);
        // All eight uncovered: black, without touching the image.
        if (_mm256_testz_si256(inside, inside)) {
            _mm256_storeu_ps(red + x, _mm256_setzero_ps());
            _mm256_storeu_ps(green + x, _mm256_setzero_ps());
            _mm256_storeu_ps(blue + x, _mm256_setzero_ps());
            continue;
        }
        // Clamped onto the outer centres; after that, shifting by 12 and masking with 4095 equal
        // the scalar / and % by 4096.
        const __m256i cx = _mm256_min_epi32(_mm256_max_epi32(px, zero), lastX);
        const __m256i cy = _mm256_min_epi32(_mm256_max_epi32(py, zero), lastY);
        const __m256i ix = _mm256_srli_epi32(cx, 12), iy = _mm256_srli_epi32(cy, 12);
        // Dividing by kWarpUnit, as the scalar code does, keeps fx and fy bit for bit the same.
        const __m256 fx = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(cx, rest)), unit);
        const __m256 fy = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(cy, rest)), unit);
        korvohdr::CornerWordsAvx2 corners;
        // Where the transform is close to the identity the eight read
        // neighbouring columns of one row pair: plain loads instead of gathers.
        const int ix0 = _mm256_cvtsi256_si32(ix), iy0 = _mm256_cvtsi256_si32(iy);
        // A lane is in the run when its pixel is the first lane's column plus its lane number, on
        // the same row.
        const __m256i run = _mm256_and_si256(
            _mm256_cmpeq_epi32(ix, _mm256_add_epi32(_mm256_set1_epi32(ix0), lanes)),
            _mm256_cmpeq_epi32(iy, _mm256_set1_epi32(iy0)));
        // ix0 <= w - 9 puts the eighth lane's right neighbour (ix0 + 8) inside the row, and iy0 <=
        // h - 2 keeps the row below inside the image. So the scalar code's clamped neighbours are
        // simply the next ones. A movemask of -1 needs every lane both in the run and covered.
        if (ix0 <= w - 9 && iy0 <= h - 2 && _mm256_movemask_epi8(_mm256_and_si256(run, inside)) == -1) {
            const int* const top = base + qsizetype(iy0) * strideWords + ix0;
            corners = korvohdr::loadCornersAvx2(top, strideWords);
        } else {
            // Otherwise each lane's four corners are gathered; what uncovered lanes read is
            // cleared by keep below.
            corners = korvohdr::gatherCornersAvx2(base, bounds, ix, iy, inside);
        }
        const __m256i a = corners.a, b = corners.b, c = corners.c, d = corners.d;
        const __m256 keep = _mm256_castsi256_ps(inside);
        float* const outs[3] = {red, green, blue};
        for (int i = 0; i < 3; ++i) {
            // Red sits at bit 16, green at 8 and blue at 0 of the word.
            const int shift = 16 - 8 * i;
            const __m256 ca = channelAvx2(a, shift), cb = channelAvx2(b, shift);
            const __m256 cc = channelAvx2(c, shift), cd = channelAvx2(d, shift);
            const __m256 top = _mm256_add_ps(ca, _mm256_mul_ps(_mm256_sub_ps(cb, ca), fx));
            const __m256 lower = _mm256_add_ps(cc, _mm256_mul_ps(_mm256_sub_ps(cd, cc), fx));
            const __m256 v = _mm256_add_ps(
                _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(lower, top), fy)), half);
            // Truncating and converting back to float is the scalar float(int(...)).
            const __m256 value = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(v));
            // keep is all ones in covered lanes, so the and leaves the value there and 0.0f
            // elsewhere.
            _mm256_storeu_ps(outs[i] + x, _mm256_and_ps(value, keep));
        }
    }
    return x;
}

// The whole 16-bit mean of eight result pixels from exposures of 32-bit
// words, each exposure's channels interpolated, weighted and summed while
// they are in registers: interpolatedRow<true>'s float operations and the
// weighting loop's, per pixel in the same order, so the same bits as
// interpolating into rows and weighting those.
struct DeepWordsAvx2
{
    // The exposure's first word; word (x, y) is base[y * strideWords + x].
    const int* base;
    qsizetype strideWords;
    int w, h;
    korvohdr::WarpBoundsAvx2 bounds;
    // The transform is the identity: every pixel lies on its own centre,
    // where the blend gives the word itself.
    bool identity;
    // Positions by the row's piece ends and steps (warpPieceEnds), worked
    // out in registers; otherwise read from the row's positions.
    bool ends;
    // zx and zy hold the position at the start of each 16-pixel piece, and sx and sy the step to
    // the next piece's start (0 where that end was not usable). They are read only when ends is
    // set.
    const std::int32_t *zx, *zy, *sx, *sy;
};

// The lanes' bytes for one channel of eight words at 16 bits: the channel's
// byte twice in the lane's low half, which is the channel times 257.
KORVOHDR_TARGET_AVX2 inline __m256i deepSpreadAvx2(int byte)
{
    // In each 128-bit half, 32-bit lane i takes byte b + 4i twice and then two zero bytes (0x80
    // zeroes a byte in a shuffle). Channel c of word i thus becomes c times 257 with a zero upper
    // half; red 200 gives 0xC8C8, which is 51400. The pattern repeats for the upper half because
    // the shuffle works within each half.
    const char b = char(byte), z = char(0x80);
    return _mm256_setr_epi8(b, b, z, z, char(b + 4), char(b + 4), z, z, char(b + 8), char(b + 8), z, z,
                            char(b + 12), char(b + 12), z, z, b, b, z, z, char(b + 4), char(b + 4), z, z,
                            char(b + 8), char(b + 8), z, z, char(b + 12), char(b + 12), z, z);
}

// One exposure's eight interpolated pixels weighted into the sums.
KORVOHDR_TARGET_AVX2 inline void addWeightedAvx2(const __m256 value[3], const float* weightOf,
                                                 __m256 sums[3], __m256& weights)
{
    const __m256 largest = _mm256_max_ps(_mm256_max_ps(value[0], value[1]), value[2]);
    const __m256 smallest = _mm256_min_ps(_mm256_min_ps(value[0], value[1]), value[2]);
    // Each channel is an integral float up to 65535, so the index is at most 131070, the 16-bit
    // table's last entry. Truncating matches the scalar int(largest + smallest).
    const __m256 weight =
        _mm256_i32gather_ps(weightOf, _mm256_cvttps_epi32(_mm256_add_ps(largest, smallest)), 4);
    for (int i = 0; i < 3; ++i)
        sums[i] = _mm256_add_ps(sums[i], _mm256_mul_ps(value[i], weight));
    weights = _mm256_add_ps(weights, weight);
}

// Works pixels from begin in eights and returns where it stopped. begin is 0, or where the AVX-512
// loop stopped, a multiple of 16. target gets finished QRgba64 pixels, with no row buffer between.
KORVOHDR_TARGET_AVX2 int deepWordEightsAvx2(const DeepWordsAvx2* sources, int n, int y,
                                            const std::int32_t* const* exs,
                                            const std::int32_t* const* eys, int begin, int width,
                                            const float* weightOf, QRgba64* target)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rest = _mm256_set1_epi32(kWarpUnit - 1);
    // Dividing by 4096 and multiplying by its inverse give the same floats.
    const __m256 inverseUnit = _mm256_set1_ps(1.0f / float(kWarpUnit)), half = _mm256_set1_ps(0.5f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lowSteps = lanes, highSteps = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    // Shuffle controls for red (byte 2), green (byte 1) and blue (byte 0) of each word.
    const __m256i spread[3] = {deepSpreadAvx2(2), deepSpreadAvx2(1), deepSpreadAvx2(0)};
    const __m256 largestLevel = _mm256_set1_ps(65535.0f);
    // Alpha 65535 in the upper half, above blue.
    const __m256i alpha = _mm256_set1_epi32(int(0xffff0000u));
    static_assert(kWarpUnit == 4096, "positions in 1/4096 pixel");
    int x = begin;
    for (; x + 8 <= width; x += 8) {
        __m256 sums[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        __m256 weights = _mm256_setzero_ps();
        for (int k = 0; k < n; ++k) {
            const DeepWordsAvx2& s = sources[k];
            const korvohdr::WarpBoundsAvx2& bounds = s.bounds;
            __m256 value[3];
            // The eight words of row y at x, widened; no positions are needed.
            if (s.identity) {
                const __m256i p = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(s.base + qsizetype(y) * s.strideWords + x));
                for (int i = 0; i < 3; ++i)
                    value[i] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p, spread[i]));
                addWeightedAvx2(value, weightOf, sums, weights);
                continue;
            }
            __m256i px, py;
            if (s.ends) {
                // warpPositions' interpolation: start + ((step j) >> 4).
                const int p = x >> 4;
                const __m256i j = (x & 8) ? highSteps : lowSteps;
                px = _mm256_add_epi32(_mm256_set1_epi32(s.zx[p]),
                                      _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(s.sx[p]), j), 4));
                py = _mm256_add_epi32(_mm256_set1_epi32(s.zy[p]),
                                      _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(s.sy[p]), j), 4));
            } else {
                // Positions that warpPositions worked out for this whole row.
                px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(exs[k] + x));
                py = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(eys[k] + x));
            }
            const __m256i inside = korvohdr::insideAvx2(bounds, px, py);
            if (_mm256_testz_si256(inside, inside)) {
                // Uncovered: black, which still adds weightOf[0] below, as black does in the
                // scalar loop.
                value[0] = value[1] = value[2] = _mm256_setzero_ps();
            } else {
                const __m256i cx = _mm256_min_epi32(_mm256_max_epi32(px, zero), bounds.lastX);
                const __m256i cy = _mm256_min_epi32(_mm256_max_epi32(py, zero), bounds.lastY);
                const __m256i ix = _mm256_srli_epi32(cx, 12), iy = _mm256_srli_epi32(cy, 12);
                const __m256 fx = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(cx, rest)), inverseUnit);
                const __m256 fy = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(cy, rest)), inverseUnit);
                korvohdr::CornerWordsAvx2 corners;
                const int ix0 = _mm256_cvtsi256_si32(ix), iy0 = _mm256_cvtsi256_si32(iy);
                const __m256i run = _mm256_and_si256(
                    _mm256_cmpeq_epi32(ix, _mm256_add_epi32(_mm256_set1_epi32(ix0), lanes)),
                    _mm256_cmpeq_epi32(iy, _mm256_set1_epi32(iy0)));
                // The same contiguous-run test as interpolatedWordsAvx2.
                if (ix0 <= s.w - 9 && iy0 <= s.h - 2
                    && _mm256_movemask_epi8(_mm256_and_si256(run, inside)) == -1) {
                    const int* const top = s.base + qsizetype(iy0) * s.strideWords + ix0;
                    // The rows the next two result rows read below this one,
                    // asked for once a cache line (a run that steps down to
                    // the next exposure row reads the row two below its start,
                    // which asked for one result row ahead came from memory).
                    if ((x & 15) == 0 && iy0 + 3 < s.h) {
                        _mm_prefetch(reinterpret_cast<const char*>(top + 2 * s.strideWords), _MM_HINT_T0);
                        _mm_prefetch(reinterpret_cast<const char*>(top + 3 * s.strideWords), _MM_HINT_T0);
                    }
                    corners = korvohdr::loadCornersAvx2(top, s.strideWords);
                } else {
                    corners = korvohdr::gatherCornersAvx2(s.base, bounds, ix, iy, inside);
                }
                const __m256i a = corners.a, b = corners.b, c = corners.c, d = corners.d;
                const __m256 keep = _mm256_castsi256_ps(inside);
                for (int i = 0; i < 3; ++i) {
                    const __m256 ca = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(a, spread[i]));
                    const __m256 cb = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(b, spread[i]));
                    const __m256 cc = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(c, spread[i]));
                    const __m256 cd = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(d, spread[i]));
                    const __m256 top = _mm256_add_ps(ca, _mm256_mul_ps(_mm256_sub_ps(cb, ca), fx));
                    const __m256 lower = _mm256_add_ps(cc, _mm256_mul_ps(_mm256_sub_ps(cd, cc), fx));
                    const __m256 v = _mm256_add_ps(
                        _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(lower, top), fy)), half);
                    // Uncovered lanes become 0.0f and are weighted as black.
                    value[i] = _mm256_and_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(v)), keep);
                }
            }
            addWeightedAvx2(value, weightOf, sums, weights);
        }
        __m256i level[3];
        for (int i = 0; i < 3; ++i) {
            // Divide, add 0.5, clamp to 0..65535, truncate: the scalar rounded lambda, where
            // 32767.6 becomes 32768.
            const __m256 v = _mm256_add_ps(_mm256_div_ps(sums[i], weights), half);
            level[i] = _mm256_cvttps_epi32(
                _mm256_min_ps(largestLevel, _mm256_max_ps(_mm256_setzero_ps(), v)));
        }
        // Pixels as QRgba64 keeps them: red, green, blue, alpha, 16 bits each.
        const __m256i redGreen = _mm256_or_si256(level[0], _mm256_slli_epi32(level[1], 16));
        const __m256i blueAlpha = _mm256_or_si256(level[2], alpha);
        const __m256i low = _mm256_unpacklo_epi32(redGreen, blueAlpha);  // pixels 0, 1 | 4, 5
        const __m256i high = _mm256_unpackhi_epi32(redGreen, blueAlpha); // pixels 2, 3 | 6, 7
        // 0x20 joins the lower halves of low and high (pixels 0 to 3), and 0x31 their upper halves
        // (pixels 4 to 7), so the two stores write eight consecutive pixels.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + x), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + x + 4), _mm256_permute2x128_si256(low, high, 0x31));
    }
    return x;
}


// GCC 12's AVX-512 intrinsics pass an undefined vector as the unmasked
// operand, which its flow analysis reports as uninitialised. (Clang has no
// such warning and would warn of the unknown name.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// deepWordEightsAvx2 sixteen pixels (a whole piece) at a time, from `begin`
// (a multiple of 16): the same float operations on twice the lanes.
KORVOHDR_TARGET_AVX512 inline __m512i deepSpreadAvx512(int byte)
{
    // In each group of four control bytes, the first two take (i & 12) + byte, the channel of that
    // word in its 16-byte lane, and the last two take 0x80, which gives zero. This is
    // deepSpreadAvx2's spread over four lanes. alignas(64) is what the aligned load needs.
    alignas(64) std::int8_t order[64];
    for (int i = 0; i < 64; ++i)
        order[i] = (i & 3) < 2 ? std::int8_t((i & 12) + byte) : std::int8_t(0x80);
    return _mm512_load_si512(order);
}

// Sixteen pixels a step from begin, so each step is one whole 16-pixel piece; it returns where it
// stopped, for deepWordEightsAvx2 to continue.
KORVOHDR_TARGET_AVX512 int deepWordSixteensAvx512(const DeepWordsAvx2* sources, int n, int y,
                                                  const std::int32_t* const* exs,
                                                  const std::int32_t* const* eys, int begin,
                                                  int width, const float* weightOf,
                                                  QRgba64* target)
{
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    const __m512i rest = _mm512_set1_epi32(kWarpUnit - 1);
    const __m512 inverseUnit = _mm512_set1_ps(1.0f / float(kWarpUnit)), half = _mm512_set1_ps(0.5f);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i spread[3] = {deepSpreadAvx512(2), deepSpreadAvx512(1), deepSpreadAvx512(0)};
    const __m512 largestLevel = _mm512_set1_ps(65535.0f);
    const __m512i alpha = _mm512_set1_epi32(int(0xffff0000u));
    const __m512i firstPixels = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i lastPixels = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    int x = begin;
    for (; x + 16 <= width; x += 16) {
        __m512 sums[3] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        __m512 weights = _mm512_setzero_ps();
        for (int k = 0; k < n; ++k) {
            const DeepWordsAvx2& s = sources[k];
            __m512 value[3];
            if (s.identity) {
                const __m512i p = _mm512_loadu_si512(s.base + qsizetype(y) * s.strideWords + x);
                for (int i = 0; i < 3; ++i)
                    value[i] = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(p, spread[i]));
            } else {
                __m512i px, py;
                if (s.ends) {
                    // One piece per step, so lanes 0 to 15 are its steps j directly.
                    const int p = x >> 4;
                    px = _mm512_add_epi32(_mm512_set1_epi32(s.zx[p]),
                                          _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(s.sx[p]), lanes), 4));
                    py = _mm512_add_epi32(_mm512_set1_epi32(s.zy[p]),
                                          _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(s.sy[p]), lanes), 4));
                } else {
                    px = _mm512_loadu_si512(exs[k] + x);
                    py = _mm512_loadu_si512(eys[k] + x);
                }
                const int w = s.w, h = s.h;
                // The half-pixel coverage of interpolatedRow; deepWordsFit's limit of w and h
                // below 2^18 keeps w * kWarpUnit within int.
                const __mmask16 inside =
                    _mm512_cmpgt_epi32_mask(px, _mm512_set1_epi32(-kWarpUnit / 2))
                    & _mm512_cmplt_epi32_mask(px, _mm512_set1_epi32(w * kWarpUnit - kWarpUnit / 2))
                    & _mm512_cmpgt_epi32_mask(py, _mm512_set1_epi32(-kWarpUnit / 2))
                    & _mm512_cmplt_epi32_mask(py, _mm512_set1_epi32(h * kWarpUnit - kWarpUnit / 2));
                if (inside == 0) {
                    value[0] = value[1] = value[2] = _mm512_setzero_ps();
                } else {
                    const __m512i cx = _mm512_min_epi32(_mm512_max_epi32(px, zero), _mm512_set1_epi32((w - 1) * kWarpUnit));
                    const __m512i cy = _mm512_min_epi32(_mm512_max_epi32(py, zero), _mm512_set1_epi32((h - 1) * kWarpUnit));
                    const __m512i ix = _mm512_srli_epi32(cx, 12), iy = _mm512_srli_epi32(cy, 12);
                    const __m512 fx = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(cx, rest)), inverseUnit);
                    const __m512 fy = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(cy, rest)), inverseUnit);
                    __m512i a, b, c, d;
                    const int ix0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(ix));
                    const int iy0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(iy));
                    const __mmask16 run =
                        _mm512_cmpeq_epi32_mask(ix, _mm512_add_epi32(_mm512_set1_epi32(ix0), lanes))
                        & _mm512_cmpeq_epi32_mask(iy, _mm512_set1_epi32(iy0));
                    // ix0 <= w - 17 keeps lane 15's right neighbour, ix0 + 16, inside the row.
                    // Since x is a multiple of 16, every step may prefetch.
                    if (ix0 <= w - 17 && iy0 <= h - 2 && (run & inside) == 0xffff) {
                        const int* const top = s.base + qsizetype(iy0) * s.strideWords + ix0;
                        if (iy0 + 3 < h) {
                            _mm_prefetch(reinterpret_cast<const char*>(top + 2 * s.strideWords), _MM_HINT_T0);
                            _mm_prefetch(reinterpret_cast<const char*>(top + 3 * s.strideWords), _MM_HINT_T0);
                        }
                        a = _mm512_loadu_si512(top);
                        b = _mm512_loadu_si512(top + 1);
                        c = _mm512_loadu_si512(top + s.strideWords);
                        d = _mm512_loadu_si512(top + s.strideWords + 1);
                    } else {
                        const __m512i stride = _mm512_set1_epi32(int(s.strideWords));
                        // stepX and stepY are 0 on the last column or row, reproducing the scalar
                        // min(ix + 1, w - 1) and min(iy + 1, h - 1).
                        const __m512i stepX = _mm512_sub_epi32(
                            _mm512_min_epi32(_mm512_add_epi32(ix, one), _mm512_set1_epi32(w - 1)), ix);
                        const __m512i stepY = _mm512_mullo_epi32(
                            _mm512_sub_epi32(_mm512_min_epi32(_mm512_add_epi32(iy, one), _mm512_set1_epi32(h - 1)), iy),
                            stride);
                        // Lanes outside read word 0 of the picture (their value is dropped).
                        const __m512i i00 = _mm512_maskz_mov_epi32(
                            inside, _mm512_add_epi32(_mm512_mullo_epi32(iy, stride), ix));
                        const __m512i i01 = _mm512_maskz_mov_epi32(inside, _mm512_add_epi32(i00, stepX));
                        const __m512i i10 = _mm512_maskz_mov_epi32(inside, _mm512_add_epi32(i00, stepY));
                        const __m512i i11 = _mm512_maskz_mov_epi32(inside, _mm512_add_epi32(i10, stepX));
                        a = _mm512_i32gather_epi32(i00, s.base, 4);
                        b = _mm512_i32gather_epi32(i01, s.base, 4);
                        c = _mm512_i32gather_epi32(i10, s.base, 4);
                        d = _mm512_i32gather_epi32(i11, s.base, 4);
                    }
                    for (int i = 0; i < 3; ++i) {
                        const __m512 ca = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(a, spread[i]));
                        const __m512 cb = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(b, spread[i]));
                        const __m512 cc = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(c, spread[i]));
                        const __m512 cd = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(d, spread[i]));
                        const __m512 top = _mm512_add_ps(ca, _mm512_mul_ps(_mm512_sub_ps(cb, ca), fx));
                        const __m512 lower = _mm512_add_ps(cc, _mm512_mul_ps(_mm512_sub_ps(cd, cc), fx));
                        const __m512 v = _mm512_add_ps(
                            _mm512_add_ps(top, _mm512_mul_ps(_mm512_sub_ps(lower, top), fy)), half);
                        // maskz leaves 0.0f, black, in uncovered lanes.
                        value[i] = _mm512_maskz_mov_ps(inside, _mm512_cvtepi32_ps(_mm512_cvttps_epi32(v)));
                    }
                }
            }
            const __m512 largest = _mm512_max_ps(_mm512_max_ps(value[0], value[1]), value[2]);
            const __m512 smallest = _mm512_min_ps(_mm512_min_ps(value[0], value[1]), value[2]);
            // addWeightedAvx2's weighting on sixteen lanes: a table index up to 131070, then
            // product and sum in exposure order.
            const __m512 weight = _mm512_i32gather_ps(
                _mm512_cvttps_epi32(_mm512_add_ps(largest, smallest)), weightOf, 4);
            for (int i = 0; i < 3; ++i)
                sums[i] = _mm512_add_ps(sums[i], _mm512_mul_ps(value[i], weight));
            weights = _mm512_add_ps(weights, weight);
        }
        __m512i level[3];
        for (int i = 0; i < 3; ++i) {
            const __m512 v = _mm512_add_ps(_mm512_div_ps(sums[i], weights), half);
            level[i] = _mm512_cvttps_epi32(
                _mm512_min_ps(largestLevel, _mm512_max_ps(_mm512_setzero_ps(), v)));
        }
        const __m512i redGreen = _mm512_or_si512(level[0], _mm512_slli_epi32(level[1], 16));
        const __m512i blueAlpha = _mm512_or_si512(level[2], alpha);
        const __m512i low = _mm512_unpacklo_epi32(redGreen, blueAlpha);  // pixels 4 L + 0, 1 of lane L
        const __m512i high = _mm512_unpackhi_epi32(redGreen, blueAlpha); // pixels 4 L + 2, 3
        // Unpacking works per 128-bit lane, so low holds pixel pairs 0-1, 4-5, 8-9, 12-13 and high
        // holds 2-3, 6-7, 10-11, 14-15. firstPixels takes qwords 0 and 1 of low, then 0 and 1 of
        // high (indices 8 and 9), and so on, giving pixels 0 to 7 in order; lastPixels gives 8 to
        // 15.
        _mm512_storeu_si512(target + x, _mm512_permutex2var_epi64(low, firstPixels, high));
        _mm512_storeu_si512(target + x + 8, _mm512_permutex2var_epi64(low, lastPixels, high));
    }
    return x;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The weighting loop eight pixels at a time, the same float operations.
KORVOHDR_TARGET_AVX2 int weightedSumsAvx2(const float* red, const float* green, const float* blue,
                                          int width, const float* weightOf, float* sr, float* sg,
                                          float* sb, float* sw)
{
    // Adds one exposure's interpolated rows into the sum rows from column 0, in eights, and
    // returns where the scalar loop goes on.
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 r = _mm256_loadu_ps(red + x), g = _mm256_loadu_ps(green + x);
        const __m256 b = _mm256_loadu_ps(blue + x);
        const __m256 largest = _mm256_max_ps(_mm256_max_ps(r, g), b);
        const __m256 smallest = _mm256_min_ps(_mm256_min_ps(r, g), b);
        const __m256 weight =
            _mm256_i32gather_ps(weightOf, _mm256_cvttps_epi32(_mm256_add_ps(largest, smallest)), 4);
        // Loads each sum, adds r times weight and stores it back, the scalar sr = sr + red *
        // weight.
        _mm256_storeu_ps(sr + x, _mm256_add_ps(_mm256_loadu_ps(sr + x), _mm256_mul_ps(r, weight)));
        _mm256_storeu_ps(sg + x, _mm256_add_ps(_mm256_loadu_ps(sg + x), _mm256_mul_ps(g, weight)));
        _mm256_storeu_ps(sb + x, _mm256_add_ps(_mm256_loadu_ps(sb + x), _mm256_mul_ps(b, weight)));
        _mm256_storeu_ps(sw + x, _mm256_add_ps(_mm256_loadu_ps(sw + x), weight));
    }
    return x;
}
#endif

} // namespace

void combineResampled16Cpu(const QList<const QImage*>& exposures,
                           const BracketPlacement& placement, QImage& result)
{
    // The 16-bit resampled mean, written as QRgba64 pixels into result. At most nine exposures are
    // used, each placed by placement.transform(k) and taken in any format through DeepSource. An
    // empty bracket or result returns without writing.
    const int n = std::min(int(exposures.size()), kMaxExposures);
    const int width = result.width();
    const int height = result.height();
    if (n == 0 || width == 0 || height == 0)
        return;
    std::vector<DeepSource> sources;
    QTransform transforms[kMaxExposures];
    bool identity[kMaxExposures];
    for (int k = 0; k < n; ++k) {
        // Sources are built before the workers, so a failed conversion throws here and no row is
        // written.
        sources.emplace_back(*exposures[k]);
        transforms[k] = placement.transform(k);
        identity[k] = transforms[k].isIdentity();
    }
    // Indexed by the sum of a pixel's largest and smallest channel, 0 to 131070.
    const float* weightOf = hdrWeightTable16();
    [[maybe_unused]] const bool avx2 = korvohdr::cpuHasAvx2();
#if KORVOHDR_X86_DISPATCH
    const bool avx512 = korvohdr::cpuHasAvx512();
#endif
    // Brackets of 32-bit words (every 8-bit one) take the fused loop for all
    // but a row's last few pixels.
    [[maybe_unused]] bool fused = avx2;
    // fused needs AVX2 and every source in 32-bit words within deepWordsFit's limits; a single
    // RGBA64 source sends the whole bracket through the row buffers.
    for (const DeepSource& source : sources)
        fused = fused && source.words && deepWordsFit(source.image);
    uchar* const out = result.bits();
    const qsizetype outStride = result.bytesPerLine();
    // At least 16384 pixels a task: width 4096 gives 4 rows.
    const int minRows = std::max(1, (1 << 14) / width);
    korvohdr::parallelForRows(height, [&](int y0, int y1) {
        prefaultRows(result, y0, y1);
        const size_t columns = size_t(width);
        // Per worker: the sum rows, one exposure's interpolated channel rows (reused for each
        // exposure), and each exposure's positions at k * columns.
        std::vector<float> sr(columns), sg(columns), sb(columns), sw(columns);
        std::vector<float> vr(columns), vg(columns), vb(columns);
        std::vector<std::int32_t> ex(columns * size_t(n)), ey(columns * size_t(n));
        const std::int32_t* exs[kMaxExposures];
        const std::int32_t* eys[kMaxExposures];
        for (int k = 0; k < n; ++k) {
            exs[k] = ex.data() + size_t(k) * columns;
            eys[k] = ey.data() + size_t(k) * columns;
        }
        // Pieces of sixteen pixels and their ends, per exposure.
        const int pieces = (width + 15) / 16;
        const size_t endsPerRow = size_t(pieces) + 1;
        // Per exposure, four arrays of endsPerRow each: zx, zy, sx, sy. When not fused, ends is
        // empty and endsOk holds no flags.
        std::vector<std::int32_t> ends(fused ? 4 * endsPerRow * size_t(n) : 0);
        std::unique_ptr<bool[]> endsOk(new bool[fused ? endsPerRow * size_t(n) : 0]);
#if KORVOHDR_X86_DISPATCH
        DeepWordsAvx2 words[kMaxExposures];
        if (fused)
            for (int k = 0; k < n; ++k) {
                const QImage& image = sources[size_t(k)].image;
                // Fixed for the worker; only ends and its arrays change from row to row.
                words[k] = DeepWordsAvx2{reinterpret_cast<const int*>(image.constBits()),
                                         image.bytesPerLine() / 4, image.width(), image.height(),
                                         korvohdr::warpBoundsAvx2(image.width(), image.height(),
                                                                  image.bytesPerLine() / 4),
                                         identity[k], false, nullptr, nullptr, nullptr, nullptr};
            }
#endif
        for (int y = y0; y < y1; ++y) {
            QRgba64* target = reinterpret_cast<QRgba64*>(out + y * outStride);
            // Pixels [0, first) by the fused loop, the rest here; the
            // exposures whose row positions are all worked out already.
            int first = 0;
            // Exposures whose full-row positions are already in ex and ey.
            bool positioned[kMaxExposures] = {};
#if KORVOHDR_X86_DISPATCH
            if (fused) {
                // The fused loop reads an identity's words without positions,
                // and works out the others' from their pieces' ends where
                // every piece interpolates (all but rows the camera's horizon
                // crosses).
                for (int k = 0; k < n; ++k) {
                    // Reset each row; identities keep ends false and need no positions in the
                    // fused loops.
                    words[k].ends = false;
                    if (identity[k])
                        continue;
                    std::int32_t* zx = ends.data() + size_t(k) * 4 * endsPerRow;
                    std::int32_t* zy = zx + endsPerRow;
                    std::int32_t* sx = zy + endsPerRow;
                    std::int32_t* sy = sx + endsPerRow;
                    bool* ok = endsOk.get() + size_t(k) * endsPerRow;
                    // Gives the position and an ok flag at every piece end, 0 to pieces.
                    warpPieceEnds(transforms[k], y, pieces, zx, zy, ok);
                    bool interpolated = true;
                    for (int p = 0; p < pieces; ++p) {
                        // A piece's step is its end minus its start; a piece whose far end is not
                        // ok gets step 0, and the row then falls back.
                        sx[p] = ok[p + 1] ? zx[p + 1] - zx[p] : 0;
                        sy[p] = ok[p + 1] ? zy[p + 1] - zy[p] : 0;
                        // Interpolating needs every end ok and every step within kWarpMaxStep. One
                        // bad piece makes the whole row use warpPositions' positions, which the
                        // fused loops then read.
                        interpolated = interpolated && ok[p] && ok[p + 1]
                                       && std::abs(sx[p]) <= kWarpMaxStep
                                       && std::abs(sy[p]) <= kWarpMaxStep;
                    }
                    if (interpolated) {
                        words[k].ends = true;
                        words[k].zx = zx;
                        words[k].zy = zy;
                        words[k].sx = sx;
                        words[k].sy = sy;
                    } else {
                        warpPositions(transforms[k], y, 0, width, ex.data() + size_t(k) * columns,
                                      ey.data() + size_t(k) * columns);
                        // Marked so the tail below does not work them out again.
                        positioned[k] = true;
                    }
                }
                // AVX-512 takes multiples of 16 from 0 and AVX2 eights from there. Width 1000
                // gives 992, then 1000, which ends the row; width 1003 leaves 3 pixels for the
                // code below.
                if (avx512)
                    first = deepWordSixteensAvx512(words, n, y, exs, eys, 0, width, weightOf, target);
                first = deepWordEightsAvx2(words, n, y, exs, eys, first, width, weightOf, target);
                if (first == width)
                    continue;
            }
#endif
            // Tail positions for every exposure without full-row ones, identities included.
            for (int k = 0; k < n; ++k)
                if (!positioned[k])
                    warpPositions(transforms[k], y, first, width - first,
                                  ex.data() + size_t(k) * columns + first,
                                  ey.data() + size_t(k) * columns + first);
            // Only the tail's sums are reset; columns before first are already finished in target
            // and are not read again.
            std::fill(sr.begin() + first, sr.end(), 0.0f);
            std::fill(sg.begin() + first, sg.end(), 0.0f);
            std::fill(sb.begin() + first, sb.end(), 0.0f);
            std::fill(sw.begin() + first, sw.end(), 0.0f);
            for (int k = 0; k < n; ++k) {
                const DeepSource& source = sources[size_t(k)];
                int done = first;
                if (source.words) {
#if KORVOHDR_X86_DISPATCH
                    // The AVX2 interpolation and weighting run only on rows the fused loops did
                    // not start (first == 0). interpolatedWordsAvx2 may return 0 and leave the
                    // whole row to the scalar code.
                    if (avx2 && first == 0)
                        done = interpolatedWordsAvx2(source.image, exs[k], eys[k], width,
                                                     vr.data(), vg.data(), vb.data());
#endif
                    interpolatedRow<true>(source.image, exs[k], eys[k], done, width,
                                          vr.data(), vg.data(), vb.data());
                } else {
                    // RGBA64 sources are interpolated by the scalar code only.
                    interpolatedRow<false>(source.image, exs[k], eys[k], first, width, vr.data(),
                                           vg.data(), vb.data());
                }
                int x = first;
#if KORVOHDR_X86_DISPATCH
                if (avx2 && first == 0)
                    x = weightedSumsAvx2(vr.data(), vg.data(), vb.data(), width, weightOf,
                                         sr.data(), sg.data(), sb.data(), sw.data());
#endif
                for (; x < width; ++x) {
                    const float red = vr[size_t(x)], green = vg[size_t(x)], blue = vb[size_t(x)];
                    const float largest = std::max({red, green, blue});
                    const float smallest = std::min({red, green, blue});
                    // Channels are integral floats from 0 to 65535, so the index runs from 0 to
                    // 131070.
                    const float weight = weightOf[int(largest + smallest)];
                    // A product, then a sum, per exposure in order: the same operations as the
                    // vector loops.
                    sr[size_t(x)] = sr[size_t(x)] + red * weight;
                    sg[size_t(x)] = sg[size_t(x)] + green * weight;
                    sb[size_t(x)] = sb[size_t(x)] + blue * weight;
                    sw[size_t(x)] = sw[size_t(x)] + weight;
                }
            }
            auto rounded = [](float sum, float weight) {
                // Rounded half up and clamped: 32767.6 becomes 32768.1, stored as 32768.
                const float v = sum / weight + 0.5f;
                return quint16(std::min(65535.0f, std::max(0.0f, v)));
            };
            // Every pixel gets alpha 65535.
            for (int x = first; x < width; ++x)
                target[x] = QRgba64::fromRgba64(rounded(sr[size_t(x)], sw[size_t(x)]),
                                                rounded(sg[size_t(x)], sw[size_t(x)]),
                                                rounded(sb[size_t(x)], sw[size_t(x)]), 65535);
        }
    }, minRows);
}
