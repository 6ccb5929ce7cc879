#include "core/common/warped_rows.h"

#include "core/common/cpu_features.h"
#include "core/common/warp_bounds_avx2.h"

#include <algorithm>
#include <cmath>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// Positions are computed exactly (in double) every kExactEvery pixels and
// interpolated between in 32-bit integers; the reading then works on
// integers only, so that the plain loop and the AVX2 one (eight pixels, the
// words gathered) give the same words. Bilinear weights are the position
// rounded to 1/64 pixel (within 1/128 pixel: far below what an alignment
// can tell, and what lets the vector loop multiply bytes): a transform that
// maps pixel centres onto pixel centres reads the words themselves.

namespace {

constexpr int kExactEvery = 16;
// Far beyond any picture, yet with room in 32 bits for 16 steps of
// interpolation between two such points.
constexpr double kFarAway = 262144.0; // 2^18 pixels
constexpr std::int32_t kBehind = -(std::int32_t(1) << 30);
constexpr std::int32_t kMaxStep = kWarpMaxStep;
// The vector loop's limits in 32 bits hold for pictures up to this side.
constexpr int kLargestSide = (1 << 18) - 2;

// The exposure point of result point (rx, y) in 1 / kWarpUnit pixel; false
// when it lies behind the camera.
struct ExactPoint
{
    double m11, m12, m13, bx, by, bw;
    bool affine;

    bool at(double rx, std::int32_t& px, std::int32_t& py) const
    {
        double x = m11 * rx + bx, y = m12 * rx + by;
        if (!affine) {
            const double w = m13 * rx + bw;
            if (!(w > 1e-12)) {
                px = py = kBehind;
                return false;
            }
            x /= w;
            y /= w;
        }
        px = nearest(std::clamp(x, -kFarAway, kFarAway) * kWarpUnit);
        py = nearest(std::clamp(y, -kFarAway, kFarAway) * kWarpUnit);
        return true;
    }

    // floor(v + 0.5) for |v| < 2^31, without a library call.
    static std::int32_t nearest(double v)
    {
        const double r = v + 0.5;
        std::int32_t t = std::int32_t(r);
        return t > r ? t - 1 : t;
    }
};

ExactPoint exactPointsOfRow(const QTransform& t, int y)
{
    return ExactPoint{t.m11(), t.m12(), t.m13(), t.m21() * y + t.m31(),
                      t.m22() * y + t.m32(), t.m23() * y + t.m33(), t.isAffine()};
}

// The exact points of result points firstRx + 16 i, i in [0, n): the same
// integers as ExactPoint::at, four at a time with AVX2.
void exactPoints(const ExactPoint& e, double firstRx, int n, std::int32_t* px, std::int32_t* py,
                 bool* ok)
{
    for (int i = 0; i < n; ++i)
        ok[i] = e.at(firstRx + 16.0 * i, px[i], py[i]);
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 void exactPointsAvx2(const ExactPoint& e, double firstRx, int n,
                                          std::int32_t* px, std::int32_t* py, bool* ok)
{
    const __m256d m11 = _mm256_set1_pd(e.m11), m12 = _mm256_set1_pd(e.m12);
    const __m256d m13 = _mm256_set1_pd(e.m13), bx = _mm256_set1_pd(e.bx);
    const __m256d by = _mm256_set1_pd(e.by), bw = _mm256_set1_pd(e.bw);
    const __m256d far = _mm256_set1_pd(kFarAway), near = _mm256_set1_pd(-kFarAway);
    const __m256d unit = _mm256_set1_pd(kWarpUnit), half = _mm256_set1_pd(0.5);
    const __m256d least = _mm256_set1_pd(1e-12);
    const __m256d lanes = _mm256_set_pd(48.0, 32.0, 16.0, 0.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d rx = _mm256_add_pd(_mm256_set1_pd(firstRx + 16.0 * i), lanes);
        __m256d x = _mm256_add_pd(_mm256_mul_pd(m11, rx), bx);
        __m256d y = _mm256_add_pd(_mm256_mul_pd(m12, rx), by);
        int front = 0xf;
        if (!e.affine) {
            const __m256d w = _mm256_add_pd(_mm256_mul_pd(m13, rx), bw);
            front = _mm256_movemask_pd(_mm256_cmp_pd(w, least, _CMP_GT_OQ));
            x = _mm256_div_pd(x, w);
            y = _mm256_div_pd(y, w);
        }
        // Lanes behind the camera or not numbers: the plain code's answer.
        const int numbers = 0xf & ~_mm256_movemask_pd(_mm256_or_pd(
            _mm256_cmp_pd(x, x, _CMP_UNORD_Q), _mm256_cmp_pd(y, y, _CMP_UNORD_Q)));
        if ((front & numbers) != 0xf) {
            exactPoints(e, firstRx + 16.0 * i, 4, px + i, py + i, ok + i);
            continue;
        }
        // 16.0 * i + lane equals the plain code's 16.0 * (i + lane): whole
        // numbers far below 2^53 add exactly.
        const __m256d vx = _mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(x, near), far), unit);
        const __m256d vy = _mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(y, near), far), unit);
        const __m128i ix = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(vx, half)));
        const __m128i iy = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(vy, half)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), ix);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(py + i), iy);
        ok[i] = ok[i + 1] = ok[i + 2] = ok[i + 3] = true;
    }
    exactPoints(e, firstRx + 16.0 * i, n - i, px + i, py + i, ok + i);
}
#endif

// Sixteen positions from a start and the step over all sixteen: integers,
// so that the plain loop and the AVX2 vectors (stepsAvx2) agree.
inline void interpolate16(std::int32_t ax, std::int32_t sx, std::int32_t ay, std::int32_t sy,
                          std::int32_t* ex, std::int32_t* ey)
{
    for (int j = 0; j < 16; ++j) {
        ex[j] = ax + ((sx * j) >> 4);
        ey[j] = ay + ((sy * j) >> 4);
    }
}

// The positions of the pieces starting at batch + 16 p, p in [0, pieces),
// from the exact points at their ends (zx, zy, zok: pieces + 1 of them),
// written for the pixels of [x0, end) they hold. The same code is built
// twice, plain and for AVX2, where the sixteen steps of a whole piece are
// two vectors (integers: the same positions).
#define KORVOHDR_WARP_PIECES_BODY(WHOLE_PIECE)                                                  \
    for (int p = 0; p < pieces; ++p) {                                                          \
        const int piece = batch + p * kExactEvery;                                              \
        const std::int32_t ax = zx[p], ay = zy[p];                                              \
        const bool startOk = zok[p], endOk = zok[p + 1];                                        \
        const int lo = std::max(piece, x0), hi = std::min(piece + kExactEvery, end);            \
        std::int32_t* const px = ex + (lo - x0);                                                \
        std::int32_t* const py = ey + (lo - x0);                                                \
        const std::int32_t sx = endOk ? zx[p + 1] - ax : 0, sy = endOk ? zy[p + 1] - ay : 0;    \
        if (!startOk || !endOk || std::abs(sx) > kMaxStep || std::abs(sy) > kMaxStep) {         \
            /* A piece the camera's horizon crosses: every pixel exactly. */                    \
            for (int x = lo; x < hi; ++x)                                                       \
                exact.at(double(x), px[x - lo], py[x - lo]);                                    \
            continue;                                                                           \
        }                                                                                       \
        if (lo != piece || hi != piece + kExactEvery) {                                         \
            /* Part of a piece, at a read's start or end: the whole piece's                     \
               positions, of which the read takes its own. */                                   \
            std::int32_t wholeX[kExactEvery], wholeY[kExactEvery];                              \
            interpolate16(ax, sx, ay, sy, wholeX, wholeY);                                      \
            std::copy(wholeX + (lo - piece), wholeX + (hi - piece), px);                        \
            std::copy(wholeY + (lo - piece), wholeY + (hi - piece), py);                        \
            continue;                                                                           \
        }                                                                                       \
        WHOLE_PIECE;                                                                            \
    }

void warpPieces(const ExactPoint& exact, const std::int32_t* zx, const std::int32_t* zy,
                const bool* zok, int batch, int pieces, int x0, int end, std::int32_t* ex,
                std::int32_t* ey)
{
    KORVOHDR_WARP_PIECES_BODY(interpolate16(ax, sx, ay, sy, px, py))
}

#if KORVOHDR_X86_DISPATCH
// interpolate16's integers for one coordinate: a + ((step j) >> 4), j in [0, 16).
KORVOHDR_TARGET_AVX2 inline void stepsAvx2(std::int32_t a, std::int32_t step, std::int32_t* out)
{
    const __m256i start = _mm256_set1_epi32(a), s = _mm256_set1_epi32(step);
    const __m256i low = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i high = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi32(start, _mm256_srai_epi32(_mm256_mullo_epi32(s, low), 4)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                        _mm256_add_epi32(start, _mm256_srai_epi32(_mm256_mullo_epi32(s, high), 4)));
}

KORVOHDR_TARGET_AVX2 void warpPiecesAvx2(const ExactPoint& exact, const std::int32_t* zx,
                                         const std::int32_t* zy, const bool* zok, int batch,
                                         int pieces, int x0, int end, std::int32_t* ex,
                                         std::int32_t* ey)
{
    KORVOHDR_WARP_PIECES_BODY((stepsAvx2(ax, sx, px), stepsAvx2(ay, sy, py)))
}
#endif
#undef KORVOHDR_WARP_PIECES_BODY

// The four words weighted by fx and fy (1/64ths), per channel: the same
// integers as the vector loop's.
inline quint32 bilinear(quint32 a, quint32 b, quint32 c, quint32 d, int fx, int fy)
{
    quint32 out = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = int((a >> shift) & 0xff), cb = int((b >> shift) & 0xff);
        const int cc = int((c >> shift) & 0xff), cd = int((d >> shift) & 0xff);
        const int top = ca * (64 - fx) + cb * fx;
        const int bottom = cc * (64 - fx) + cd * fx;
        const int v = (top * (64 - fy) + bottom * fy + (1 << 11)) >> 12;
        out |= quint32(v) << shift;
    }
    return out;
}

void readWordsScalar(const QImage& words, const std::int32_t* ex, const std::int32_t* ey,
                     int begin, int count, quint32* out)
{
    const int w = words.width(), h = words.height();
    const std::int64_t half = kWarpUnit / 2;
    const std::int64_t right = std::int64_t(w) * kWarpUnit - half;
    const std::int64_t bottom = std::int64_t(h) * kWarpUnit - half;
    const std::int32_t lastX = std::int32_t(std::min<std::int64_t>(std::int64_t(w - 1) * kWarpUnit, INT32_MAX));
    const std::int32_t lastY = std::int32_t(std::min<std::int64_t>(std::int64_t(h - 1) * kWarpUnit, INT32_MAX));
    const uchar* bits = words.constBits();
    const qsizetype stride = words.bytesPerLine();
    for (int i = begin; i < count; ++i) {
        const std::int32_t x = ex[i], y = ey[i];
        if (!(x > -half && x < right && y > -half && y < bottom)) {
            out[i] = 0;
            continue;
        }
        // Clamped onto the outer pixel centres, rounded to 1/64 pixel.
        const std::int32_t px = (std::clamp(x, 0, lastX) + 32) >> 6;
        const std::int32_t py = (std::clamp(y, 0, lastY) + 32) >> 6;
        const int ix = px >> 6, iy = py >> 6;
        const int fx = px & 63, fy = py & 63;
        const int ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
        const quint32* row0 = reinterpret_cast<const quint32*>(bits + iy * stride);
        const quint32* row1 = reinterpret_cast<const quint32*>(bits + iy1 * stride);
        out[i] = bilinear(row0[ix], row0[ix1], row1[ix], row1[ix1], fx, fy);
    }
}

#if KORVOHDR_X86_DISPATCH
// Eight words blended: bytes of the two words side by side multiplied by
// the horizontal weights and summed in pairs (the top and bottom rows, 16
// bits per channel), those side by side with the vertical weights, summed
// in pairs again, then packed back to words in order.
KORVOHDR_TARGET_AVX2 inline __m256i blendAvx2(__m256i a, __m256i b, __m256i c, __m256i d,
                                              __m256i fx, __m256i fy)
{
    const __m256i sixtyFour = _mm256_set1_epi32(64);
    const __m256i wx16 = _mm256_or_si256(_mm256_sub_epi32(sixtyFour, fx), _mm256_slli_epi32(fx, 8));
    const __m256i wx = _mm256_or_si256(wx16, _mm256_slli_epi32(wx16, 16));
    const __m256i wxLow = _mm256_unpacklo_epi32(wx, wx), wxHigh = _mm256_unpackhi_epi32(wx, wx);
    const __m256i topLow = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), wxLow);
    const __m256i topHigh = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), wxHigh);
    const __m256i bottomLow = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, d), wxLow);
    const __m256i bottomHigh = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, d), wxHigh);
    const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(sixtyFour, fy), _mm256_slli_epi32(fy, 16));
    const __m256i round = _mm256_set1_epi32(1 << 11);
    const __m256i v0 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(
        _mm256_unpacklo_epi16(topLow, bottomLow), _mm256_shuffle_epi32(wy, 0x00)), round), 12);
    const __m256i v1 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(
        _mm256_unpackhi_epi16(topLow, bottomLow), _mm256_shuffle_epi32(wy, 0x55)), round), 12);
    const __m256i v2 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(
        _mm256_unpacklo_epi16(topHigh, bottomHigh), _mm256_shuffle_epi32(wy, 0xaa)), round), 12);
    const __m256i v3 = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(
        _mm256_unpackhi_epi16(topHigh, bottomHigh), _mm256_shuffle_epi32(wy, 0xff)), round), 12);
    return _mm256_packus_epi16(_mm256_packus_epi32(v0, v1), _mm256_packus_epi32(v2, v3));
}

// Words p[relative[i]] and p[relative[i] + 1] for each lane i.
KORVOHDR_TARGET_AVX2 inline void shuffledPair(const int* p, __m256i relative, __m256i& left,
                                              __m256i& right)
{
    left = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                       relative);
    right = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), relative);
}

// Eight positions at a time; returns how many it did (a multiple of eight).
KORVOHDR_TARGET_AVX2 int readWordsAvx2(const QImage& words, const std::int32_t* ex,
                                       const std::int32_t* ey, int count, quint32* out)
{
    const int w = words.width(), h = words.height();
    const qsizetype strideWords = words.bytesPerLine() / 4;
    // Word indices must fit 32 bits.
    if (double(strideWords) * h >= 2147483647.0 || w > kLargestSide || h > kLargestSide)
        return 0;
    const int* base = reinterpret_cast<const int*>(words.constBits());
    const korvohdr::WarpBoundsAvx2 bounds = korvohdr::warpBoundsAvx2(w, h, strideWords);
    const __m256i lastX = bounds.lastX, lastY = bounds.lastY;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i rounding = _mm256_set1_epi32(32), fraction = _mm256_set1_epi32(63);
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ex + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ey + i));
        const __m256i inside = korvohdr::insideAvx2(bounds, x, y);
        if (_mm256_testz_si256(inside, inside)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), zero);
            continue;
        }
        const __m256i px = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(x, zero), lastX), rounding), 6);
        const __m256i py = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(y, zero), lastY), rounding), 6);
        const __m256i ix = _mm256_srai_epi32(px, 6), iy = _mm256_srai_epi32(py, 6);
        const __m256i fx = _mm256_and_si256(px, fraction), fy = _mm256_and_si256(py, fraction);
        // Along a row of a near-identity transform, eight neighbours lie on
        // one or two neighbouring exposure rows and within eight words: two
        // loads and a shuffle per row and word pair instead of gathers.
        const int ix0 = _mm256_cvtsi256_si32(ix), iy0 = _mm256_cvtsi256_si32(iy);
        const int iy7 = _mm256_extract_epi32(iy, 7);
        const __m256i relative = _mm256_sub_epi32(ix, _mm256_set1_epi32(ix0));
        const __m256i onLast = _mm256_cmpeq_epi32(iy, _mm256_set1_epi32(iy7));
        const __m256i onRows = _mm256_or_si256(_mm256_cmpeq_epi32(iy, _mm256_set1_epi32(iy0)), onLast);
        const __m256i near = _mm256_andnot_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(zero, relative), _mm256_cmpgt_epi32(relative, seven)),
            onRows);
        if (ix0 <= w - 9 && std::abs(iy7 - iy0) <= 1 && _mm256_movemask_epi8(near) == -1) {
            const int* column = base + ix0;
            __m256i a, b, c, d;
            shuffledPair(column + qsizetype(iy0) * strideWords, relative, a, b);
            shuffledPair(column + qsizetype(std::min(iy0 + 1, h - 1)) * strideWords, relative, c, d);
            if (iy7 != iy0) {
                __m256i a7, b7, c7, d7;
                shuffledPair(column + qsizetype(iy7) * strideWords, relative, a7, b7);
                shuffledPair(column + qsizetype(std::min(iy7 + 1, h - 1)) * strideWords, relative, c7, d7);
                a = _mm256_blendv_epi8(a, a7, onLast);
                b = _mm256_blendv_epi8(b, b7, onLast);
                c = _mm256_blendv_epi8(c, c7, onLast);
                d = _mm256_blendv_epi8(d, d7, onLast);
            }
            const __m256i word = _mm256_or_si256(alpha, blendAvx2(a, b, c, d, fx, fy));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_and_si256(word, inside));
            continue;
        }
        const korvohdr::CornerWordsAvx2 k = korvohdr::gatherCornersAvx2(base, bounds, ix, iy, inside);
        const __m256i word = _mm256_or_si256(alpha, blendAvx2(k.a, k.b, k.c, k.d, fx, fy));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_and_si256(word, inside));
    }
    return i;
}
#endif

// The rows the next result rows will read (two below the ones read now),
// asked for ahead: the exposures' rows come from memory, one each per result
// row, and the hardware does not guess the step from one to the next.
void prefetchBelow(const QImage& words, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                   std::int32_t y1)
{
#if defined(__GNUC__)
    const int w = words.width(), h = words.height();
    const int row = std::min(y0, y1) / kWarpUnit + 2;
    const int first = std::clamp(std::min(x0, x1) / kWarpUnit - 1, 0, w - 1);
    const int last = std::clamp(std::max(x0, x1) / kWarpUnit + 2, 0, w - 1);
    if (row < 0 || row >= h)
        return;
    const uchar* line = words.constScanLine(row);
    for (int x = first; x <= last; x += 16)
        __builtin_prefetch(line + 4 * x);
    __builtin_prefetch(line + 4 * last);
#else
    (void)words; (void)x0; (void)y0; (void)x1; (void)y1;
#endif
}

// The positions of pixels [lo, hi) of the piece starting at `piece`, whose
// exact end points are (ax, ay, startOk) and (bx, by, endOk): the integers
// warpPieces gives them.
void piecePositions(const ExactPoint& exact, std::int32_t ax, std::int32_t ay, bool startOk,
                    std::int32_t bx, std::int32_t by, bool endOk, int piece, int lo, int hi,
                    std::int32_t* px, std::int32_t* py)
{
    const std::int32_t sx = endOk ? bx - ax : 0, sy = endOk ? by - ay : 0;
    if (!startOk || !endOk || std::abs(sx) > kMaxStep || std::abs(sy) > kMaxStep) {
        for (int x = lo; x < hi; ++x)
            exact.at(double(x), px[x - lo], py[x - lo]);
        return;
    }
    std::int32_t wholeX[kExactEvery], wholeY[kExactEvery];
    interpolate16(ax, sx, ay, sy, wholeX, wholeY);
    std::copy(wholeX + (lo - piece), wholeX + (hi - piece), px);
    std::copy(wholeY + (lo - piece), wholeY + (hi - piece), py);
}

#if KORVOHDR_X86_DISPATCH
// A piece of sixteen pixels where the transform is close to the identity
// reads like a shifted copy: over each eight of its pixels the whole part of
// the position usually steps by exactly one column per pixel and stays on
// one row, so that the four neighbours are plain unaligned loads of two
// exposure rows. Within the piece the position is, per pixel j,
//     x + 32 = 4096 (A + j) + u_j,   u_j = f + floor(dx j / 16),
//     y + 32 = 4096 B + v_j,         v_j = g + floor(dy j / 16),
// with f, g in [0, 4096) and dx the step over the piece less sixteen pixels:
// when every u_j and v_j of the eight stays in [0, 4096), pixel j reads
// columns A + j and A + j + 1 of rows B and B + 1 with weights u_j / 64 and
// v_j / 64 (the 1/64 rounding of warpWordRow's definition), and u_j, v_j
// fit 16 bits, side by side per pixel in one vector. The blend
//     (top (64 - fy) + bottom fy + 2048) >> 12
// equals (top + floor((bottom - top) fy / 64) + 32) >> 6, which 16-bit
// lanes hold. Eights that do not qualify are read by the general loop.

// The terms of pieces whose exact end points are (zx[p], zy[p]) and
// (zx[p + 1], zy[p + 1]), p in [0, pieces), eight at a time: f | g << 16,
// (2 dx) | (2 dy) << 16 (16 bits each) and the word index of column A of row
// B. Returns one bit per piece that qualifies: its steps small, its columns
// and rows (sixteen pixels and the right neighbour of the last, in
// eight-word loads) inside the picture. Points behind the camera or far
// away lie far outside and never qualify.
KORVOHDR_TARGET_AVX2 inline std::uint32_t nearIdentityPieces(
    const std::int32_t* zx, const std::int32_t* zy, int pieces, int w, int h,
    qsizetype strideWords, std::int32_t* starts, std::int32_t* steps, std::int32_t* columns,
    std::int32_t* rows, std::int32_t* indices)
{
    const __m256i half = _mm256_set1_epi32(32), fraction = _mm256_set1_epi32(4095);
    const __m256i pieceStep = _mm256_set1_epi32(kExactEvery * kWarpUnit);
    const __m256i below = _mm256_set1_epi32(-16384), above = _mm256_set1_epi32(16384);
    const __m256i lowHalf = _mm256_set1_epi32(0xffff), minusOne = _mm256_set1_epi32(-1);
    const __m256i lastColumn = _mm256_set1_epi32(w - 16), lastRow = _mm256_set1_epi32(h - 1);
    const __m256i stride = _mm256_set1_epi32(int(strideWords));
    std::uint32_t qualify = 0;
    for (int p = 0; p < pieces; p += 8) {
        const __m256i ax = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zx + p));
        const __m256i ay = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zy + p));
        const __m256i bx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zx + p + 1));
        const __m256i by = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zy + p + 1));
        // Wrapping differences of far points come out large too.
        const __m256i dx = _mm256_sub_epi32(_mm256_sub_epi32(bx, ax), pieceStep);
        const __m256i dy = _mm256_sub_epi32(by, ay);
        const __m256i x = _mm256_add_epi32(ax, half), y = _mm256_add_epi32(ay, half);
        const __m256i column = _mm256_srai_epi32(x, 12), row = _mm256_srai_epi32(y, 12);
        __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi32(dx, below), _mm256_cmpgt_epi32(above, dx));
        ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpgt_epi32(dy, below),
                                                   _mm256_cmpgt_epi32(above, dy)));
        ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpgt_epi32(column, minusOne),
                                                   _mm256_cmpgt_epi32(lastColumn, column)));
        ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpgt_epi32(row, minusOne),
                                                   _mm256_cmpgt_epi32(lastRow, row)));
        qualify |= std::uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(ok))) << p;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(starts + p),
                            _mm256_or_si256(_mm256_and_si256(x, fraction),
                                            _mm256_slli_epi32(_mm256_and_si256(y, fraction), 16)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + p),
                            _mm256_or_si256(_mm256_and_si256(_mm256_add_epi32(dx, dx), lowHalf),
                                            _mm256_slli_epi32(dy, 17)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns + p), column);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + p), row);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices + p),
                            _mm256_add_epi32(_mm256_mullo_epi32(row, stride), column));
    }
    return pieces >= 32 ? qualify : qualify & ((std::uint32_t(1) << pieces) - 1);
}

// The constant vectors of nearIdentityEight, kept in memory (made once, out
// of line) so that the loop reads them as operands instead of building them
// again for every eight.
struct NearIdentityConstants
{
    __m256i pixelSteps[2]; // 2048 j per pixel j of either eight, for both coordinates
    __m256i whole;         // the whole-pixel bits of a 16-bit position
    __m256i weightScale, weightBias;
    __m256i spread[4];     // weights to the unpacked bytes' order: x low, x high, y low, y high
    __m256i roundingScale;
    __m256i alpha;
};

__attribute__((noinline)) KORVOHDR_TARGET_AVX2 void makeNearIdentityConstants(NearIdentityConstants& c)
{
    for (int half = 0; half < 2; ++half) {
        alignas(32) std::int32_t steps[8];
        for (int i = 0; i < 8; ++i)
            steps[i] = 2048 * (8 * half + i) * 0x10001;
        c.pixelSteps[half] = _mm256_load_si256(reinterpret_cast<const __m256i*>(steps));
    }
    c.whole = _mm256_set1_epi16(short(0xf000));
    c.weightScale = _mm256_set1_epi32(255 | (512 << 16));
    c.weightBias = _mm256_set1_epi32(64);
    // Unpacked bytes of words 0, 1 | 4, 5 ("low") and 2, 3 | 6, 7 ("high");
    // x weights in bytes 0 and 1 of each pixel's lane, y weights in 2 and 3.
    for (int i = 0; i < 4; ++i) {
        alignas(32) std::int8_t order[32];
        const int first = (i & 1) * 8 + (i >> 1) * 2;
        for (int lane = 0; lane < 2; ++lane)
            for (int k = 0; k < 16; ++k)
                order[16 * lane + k] = std::int8_t(first + (k >= 8 ? 4 : 0) + (k & 1));
        c.spread[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
    }
    c.roundingScale = _mm256_set1_epi16(512);
    c.alpha = _mm256_set1_epi32(int(0xff000000u));
}

// Eight words from p where `early` is set, from p + later elsewhere.
KORVOHDR_TARGET_AVX2 inline __m256i earlyOrLater(const quint32* p, qsizetype later, __m256i early)
{
    return _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + later)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), early);
}

// Eight pixels (8 half .. 8 half + 7) of a qualifying piece, whose first
// reads column `column` of row `row`, into out[0, 8); false, with nothing
// written, when their whole positions do not step as a shifted copy. One
// step of a whole column or row within the eight (a roll or a scale crosses
// one now and then) is read as two shifted copies side by side.
KORVOHDR_TARGET_AVX2 inline bool nearIdentityEight(const NearIdentityConstants& k,
                                                   const quint32* rows, qsizetype strideWords,
                                                   int column, int row, int w, int h,
                                                   __m256i start, __m256i doubledStep, int half,
                                                   quint32* out)
{
    // floor(d j / 16) is the high half of (2 d) (2048 j): every 2 d and
    // 2048 j here fit 16 signed bits.
    __m256i uv = _mm256_add_epi16(start, _mm256_mulhi_epi16(doubledStep, k.pixelSteps[half]));
    __m256i a, b, c, d;
    if (_mm256_testz_si256(uv, k.whole)) {
        a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows));
        b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + 1));
        c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + strideWords));
        d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + strideWords + 1));
    } else {
        // The positions grow or shrink steadily from the first pixel's, which
        // lies in [0, 4096): the last pixel tells the step.
        const std::uint32_t last = std::uint32_t(_mm256_extract_epi32(uv, 7));
        const int stepX = std::int16_t(last & 0xffffu) >> 12;
        const int stepY = std::int16_t(last >> 16) >> 12;
        if ((stepX != 0) == (stepY != 0) || stepX < -1 || stepX > 1 || stepY < -1 || stepY > 1
            || column + stepX < 0 || column + stepX + 8 > w - 1 || row + stepY < 0
            || row + stepY + 1 > h - 1)
            return false;
        const qsizetype later = stepX + stepY * strideWords;
        // All ones where a pixel still reads the first pixel's column and row.
        const __m256i early = _mm256_cmpeq_epi32(_mm256_and_si256(uv, k.whole), _mm256_setzero_si256());
        a = earlyOrLater(rows, later, early);
        b = earlyOrLater(rows + 1, later, early);
        c = earlyOrLater(rows + strideWords, later, early);
        d = earlyOrLater(rows + strideWords + 1, later, early);
        uv = _mm256_andnot_si256(k.whole, uv);
    }
    // Per pixel: (64 - fx) | fx << 8 (byte weights), then fy << 9.
    const __m256i weights = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_srli_epi16(uv, 6), k.weightScale), k.weightBias);
    const __m256i topLow = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b),
                                                _mm256_shuffle_epi8(weights, k.spread[0]));
    const __m256i topHigh = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b),
                                                 _mm256_shuffle_epi8(weights, k.spread[1]));
    const __m256i bottomLow = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, d),
                                                   _mm256_shuffle_epi8(weights, k.spread[0]));
    const __m256i bottomHigh = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, d),
                                                    _mm256_shuffle_epi8(weights, k.spread[1]));
    // floor((bottom - top) fy / 64) as the high half of 2 (bottom - top)
    // times fy << 9, then (sum + 32) >> 6 as a rounded high half times 512.
    const __m256i differenceLow = _mm256_sub_epi16(bottomLow, topLow);
    const __m256i differenceHigh = _mm256_sub_epi16(bottomHigh, topHigh);
    const __m256i low = _mm256_mulhrs_epi16(
        _mm256_add_epi16(topLow, _mm256_mulhi_epi16(_mm256_add_epi16(differenceLow, differenceLow),
                                                    _mm256_shuffle_epi8(weights, k.spread[2]))),
        k.roundingScale);
    const __m256i high = _mm256_mulhrs_epi16(
        _mm256_add_epi16(topHigh, _mm256_mulhi_epi16(_mm256_add_epi16(differenceHigh, differenceHigh),
                                                     _mm256_shuffle_epi8(weights, k.spread[3]))),
        k.roundingScale);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_or_si256(_mm256_packus_epi16(low, high), k.alpha));
    return true;
}

// warpWordRow with AVX2: qualifying eights by nearIdentityEight, the rest by
// the general loops, positions worked out only for those.
KORVOHDR_TARGET_AVX2 void warpWordRowAvx2(const QImage& words, const QTransform& t, int y,
                                          int x0, int count, quint32* out)
{
    const ExactPoint exact = exactPointsOfRow(t, y);
    const int w = words.width(), h = words.height();
    const qsizetype strideWords = words.bytesPerLine() / 4;
    const quint32* const base = reinterpret_cast<const quint32*>(words.constBits());
    static const NearIdentityConstants& constants = [] () -> const NearIdentityConstants& {
        static NearIdentityConstants c;
        makeNearIdentityConstants(c);
        return c;
    }();
    const int end = x0 + count;
    const int first = x0 - ((x0 % kExactEvery) + kExactEvery) % kExactEvery;
    constexpr int kBatch = 32;
    // Room for the eight-wide loads of the last pieces' terms.
    std::int32_t zx[kBatch + 8] = {}, zy[kBatch + 8] = {};
    bool zok[kBatch + 1];
    std::int32_t starts[kBatch], steps[kBatch], columns[kBatch], rows[kBatch], indices[kBatch];
    std::int32_t ex[kExactEvery], ey[kExactEvery];
    for (int batch = first; batch < end; batch += kBatch * kExactEvery) {
        const int pieces = std::min(kBatch, (end - batch + kExactEvery - 1) / kExactEvery);
        exactPointsAvx2(exact, double(batch), pieces + 1, zx, zy, zok);
        std::uint32_t qualify = nearIdentityPieces(zx, zy, pieces, w, h, strideWords, starts, steps,
                                                   columns, rows, indices);
        // Pieces only partly read (at the start and end of the read) take the
        // general loop.
        if (batch < x0)
            qualify &= ~std::uint32_t(1);
        if (batch + pieces * kExactEvery > end)
            qualify &= ~(std::uint32_t(1) << (pieces - 1));
        // Two bits a piece: its eights still to be read by the general loops.
        std::uint64_t left = ~std::uint64_t(0) >> (64 - 2 * pieces);
        for (std::uint32_t q = qualify; q != 0; q &= q - 1) {
            const int p = __builtin_ctz(q);
            quint32* const target = out + (batch + p * kExactEvery - x0);
            const quint32* const words0 = base + indices[p];
            const __m256i start = _mm256_set1_epi32(starts[p]);
            const __m256i step = _mm256_set1_epi32(steps[p]);
            // The rows the next result rows read below this one: under a roll
            // a result row crosses exposure rows every few dozen pixels, too
            // often for the hardware to see a stream; and a piece that steps
            // down to the next exposure row reads the row two below its start,
            // which asked for one result row ahead still came from memory.
            if (rows[p] + 3 < h) {
                _mm_prefetch(reinterpret_cast<const char*>(words0 + 2 * strideWords), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(words0 + 3 * strideWords), _MM_HINT_T0);
            }
            if (nearIdentityEight(constants, words0, strideWords, columns[p], rows[p], w, h, start,
                                  step, 0, target))
                left &= ~(std::uint64_t(1) << (2 * p));
            if (nearIdentityEight(constants, words0 + 8, strideWords, columns[p] + 8, rows[p], w, h,
                                  start, step, 1, target + 8))
                left &= ~(std::uint64_t(2) << (2 * p));
        }
        for (; left != 0; left &= left - 1) {
            const int p = __builtin_ctzll(left) / 2;
            const int piece = batch + p * kExactEvery;
            const int lo = std::max(piece, x0), hi = std::min(piece + kExactEvery, end);
            quint32* const target = out + (lo - x0);
            piecePositions(exact, zx[p], zy[p], zok[p], zx[p + 1], zy[p + 1], zok[p + 1], piece,
                           lo, hi, ex, ey);
            const int pair = int(left >> (2 * p)) & 3;
            if (pair != 3) {
                // One eight of a whole piece left.
                const int other = pair == 1 ? 0 : 8;
                readWordsAvx2(words, ex + other, ey + other, 8, target + other);
                continue;
            }
            left &= ~(std::uint64_t(1) << (2 * p)); // both eights read here
            const int n = hi - lo;
            const int read = readWordsAvx2(words, ex, ey, n, target);
            readWordsScalar(words, ex, ey, read, n, target);
        }
    }
}
#endif

} // namespace

void warpPositions(const QTransform& t, int y, int x0, int count, std::int32_t* ex,
                   std::int32_t* ey)
{
    static const bool avx2 = korvohdr::cpuHasAvx2();
    (void)avx2;
    static_assert(kExactEvery == 16, "the interpolation steps in sixteenths");
    const ExactPoint exact = exactPointsOfRow(t, y);
    if (count <= 0)
        return;
    // Pieces of 16 pixels start at multiples of 16 of the result row, wherever
    // a read starts or ends: a pixel's position is the same in every read that
    // covers it, so that rows read in strips or segments give the bits of the
    // whole row. Each piece's end is the next one's start.
    const int end = x0 + count;
    const int first = x0 - ((x0 % kExactEvery) + kExactEvery) % kExactEvery;
    // The exact points at every piece's start and at the last one's end,
    // worked out a batch of pieces at a time.
    constexpr int kBatch = 32;
    std::int32_t zx[kBatch + 1], zy[kBatch + 1];
    bool zok[kBatch + 1];
    for (int batch = first; batch < end; batch += kBatch * kExactEvery) {
        const int pieces = std::min(kBatch, (end - batch + kExactEvery - 1) / kExactEvery);
#if KORVOHDR_X86_DISPATCH
        if (avx2)
            exactPointsAvx2(exact, double(batch), pieces + 1, zx, zy, zok);
        else
#endif
            exactPoints(exact, double(batch), pieces + 1, zx, zy, zok);
#if KORVOHDR_X86_DISPATCH
        if (avx2) {
            warpPiecesAvx2(exact, zx, zy, zok, batch, pieces, x0, end, ex, ey);
            continue;
        }
#endif
        warpPieces(exact, zx, zy, zok, batch, pieces, x0, end, ex, ey);
    }
}

void warpPieceEnds(const QTransform& toExposure, int y, int pieces, std::int32_t* zx,
                   std::int32_t* zy, bool* ok)
{
    static const bool avx2 = korvohdr::cpuHasAvx2();
    (void)avx2;
    const ExactPoint exact = exactPointsOfRow(toExposure, y);
#if KORVOHDR_X86_DISPATCH
    if (avx2) {
        exactPointsAvx2(exact, 0.0, pieces + 1, zx, zy, ok);
        return;
    }
#endif
    exactPoints(exact, 0.0, pieces + 1, zx, zy, ok);
}

void warpWordRow(const QImage& words, const QTransform& toExposure, int y, int x0, int count,
                 quint32* out)
{
    static const bool avx2 = korvohdr::cpuHasAvx2();
#if KORVOHDR_X86_DISPATCH
    // The vector loops' limits in 32 bits.
    if (avx2 && count > 0 && words.width() <= kLargestSide && words.height() <= kLargestSide
        && double(words.bytesPerLine() / 4) * words.height() < 2147483647.0) {
        warpWordRowAvx2(words, toExposure, y, x0, count, out);
        return;
    }
#endif
    constexpr int kChunk = 256;
    std::int32_t ex[kChunk], ey[kChunk];
    for (int done = 0; done < count; done += kChunk) {
        const int n = std::min(kChunk, count - done);
        warpPositions(toExposure, y, x0 + done, n, ex, ey);
        prefetchBelow(words, ex[0], ey[0], ex[n - 1], ey[n - 1]);
        int read = 0;
#if KORVOHDR_X86_DISPATCH
        if (avx2)
            read = readWordsAvx2(words, ex, ey, n, out + done);
#else
        (void)avx2;
#endif
        readWordsScalar(words, ex, ey, read, n, out + done);
    }
}
