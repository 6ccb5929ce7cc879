#include "core/align/tile_matches.h"

#include "core/common/cpu_features.h"
#include "core/common/grey_image.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// A tile whose greys spread less than this (standard deviation, grey levels)
// holds nothing to align on.
constexpr double kMinTileDeviation = 2.0;
// The best shift must cost at most this fraction of the best shift two or
// more pixels away from it: otherwise the tile is noise, or an edge that
// slides along itself. Loose enough for the noise of a short exposure:
// the few tiles it lets through by chance are outliers to the model fit.
constexpr double kMaxCostRatio = 0.8;
// Tiles with more than this fraction of clipped or black pixels (counted
// over both exposures) are dropped.
constexpr double kMaxClippedFraction = 0.6;
constexpr int kRefineSteps = 6;
// A tile with more clipped or black pixels than this (over both exposures) is
// marked: where one exposure clips, an edge into the clipped part changes its
// profile between exposures (reading clipped levels between pixels is not
// clipping the levels read), which moves its shift by a tenth of a pixel
// or more.
constexpr int kMostClippedForClean = 0;

bool clipped(uchar v) { return v <= 2 || v >= 253; }

struct TileWork
{
    std::vector<float> a;       // the tile of a, mean-free, with a one-pixel border
    std::vector<float> window;  // b around the predicted place
    std::vector<std::int16_t> aLevels, bLevels; // the same, rounded to whole levels
    // The refinement's rows, `kLanes`-padded: a, its gradients, and which
    // pixels belong to the tile (1) or pad it (0).
    std::vector<float> inner, gx, gy, mask;
};

// The refinement's sums run in kLanes float lanes side by side, each lane
// in a fixed order, and the lanes are added in a fixed order at the end: the
// compiler runs the lanes as vectors, and the result is the same whatever
// the vector width.
constexpr int kLanes = 8;

struct LaneSums
{
    float v[kLanes] = {};
    double total() const
    {
        double t = 0;
        for (float x : v)
            t += x;
        return t;
    }
};

// The sums one Gauss-Newton step needs over the tile, b sampled (bilinear)
// at window offset (ix0 + fx, iy0 + fy): sum of b, of gx b, of gy b, and of
// (b - a)^2, each over the tile's pixels only.
struct StepSums
{
    double b = 0, gxb = 0, gyb = 0, diff2 = 0;
};

StepSums stepSums(const TileWork& work, int side, int stride, int ww, int ix0, int iy0, float fx,
                  float fy)
{
    LaneSums sb, sgx, sgy, sd;
    for (int y = 0; y < side; ++y) {
        const float* p = work.window.data() + size_t(iy0 + y) * size_t(ww) + ix0;
        const float* q = p + ww;
        const size_t row = size_t(y) * size_t(stride);
        const float* av = work.inner.data() + row;
        const float* gxv = work.gx.data() + row;
        const float* gyv = work.gy.data() + row;
        const float* mv = work.mask.data() + row;
        for (int x = 0; x < stride; x += kLanes) {
            for (int j = 0; j < kLanes; ++j) {
                const int i = x + j;
                const float top = p[i] + (p[i + 1] - p[i]) * fx;
                const float bottom = q[i] + (q[i + 1] - q[i]) * fx;
                const float b = (top + (bottom - top) * fy) * mv[i];
                const float d = b - av[i];
                sb.v[j] += b;
                sgx.v[j] += gxv[i] * b;
                sgy.v[j] += gyv[i] * b;
                sd.v[j] += d * d;
            }
        }
    }
    return {sb.total(), sgx.total(), sgy.total(), sd.total()};
}

// The shift of a parabola's vertex through three costs around the middle one.
double parabolaVertex(double before, double at, double after)
{
    const double curvature = before - 2.0 * at + after;
    if (!(curvature > 0))
        return 0.0;
    return std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
}

// A plane with the table that brings it onto the pair's tonal scale, and
// that table rounded to whole levels for the integer search.
struct TonedPlane
{
    TonedPlane(const GreyPlane& plane, const ToneTable& tones) : plane(plane), tones(tones)
    {
        for (int i = 0; i < 256; ++i)
            levels[size_t(i)] = std::int16_t(tones[size_t(i)] + 0.5f);
    }
    const GreyPlane& plane;
    const ToneTable& tones;
    std::array<std::int16_t, 256> levels;
};

// Sums of the whole-pixel search at one shift: of b, b^2 and a b over the
// tile. `a` holds the tile's levels in rows of `stride` (a multiple of 16,
// zero beyond the tile), `b` the window's at the shift, rows `ww` apart.
struct ShiftSums
{
    std::int64_t b = 0, b2 = 0, ab = 0;
};

ShiftSums shiftSumsScalar(const std::int16_t* a, int side, int stride, const std::int16_t* b,
                          int ww)
{
    ShiftSums sums;
    for (int y = 0; y < side; ++y) {
        const std::int16_t* av = a + size_t(y) * size_t(stride);
        const std::int16_t* bv = b + size_t(y) * size_t(ww);
        std::int32_t rb = 0, rb2 = 0, rab = 0;
        for (int x = 0; x < side; ++x) {
            rb += bv[x];
            rb2 += bv[x] * bv[x];
            rab += av[x] * bv[x];
        }
        sums.b += rb;
        sums.b2 += rb2;
        sums.ab += rab;
    }
    return sums;
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 inline std::int64_t laneTotal(__m256i v)
{
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    std::int64_t t = 0;
    for (std::int32_t l : lanes)
        t += l;
    return t;
}

// The same sums sixteen levels at a time (exact: integers). Reads up to 15
// levels past each window row's tile part, which the caller provides.
KORVOHDR_TARGET_AVX2 ShiftSums shiftSumsAvx2(const std::int16_t* a, int side, int stride,
                                             const std::int16_t* b, int ww)
{
    const int full = side / 16;
    const int tail = side - full * 16;
    alignas(32) std::int16_t maskBits[16];
    for (int i = 0; i < 16; ++i)
        maskBits[i] = std::int16_t(i < tail ? -1 : 0);
    const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(maskBits));
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sb = _mm256_setzero_si256(), sb2 = _mm256_setzero_si256(), sab = _mm256_setzero_si256();
    for (int y = 0; y < side; ++y) {
        const std::int16_t* av = a + size_t(y) * size_t(stride);
        const std::int16_t* bv = b + size_t(y) * size_t(ww);
        int c = 0;
        for (; c < full; ++c) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(av + 16 * c));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bv + 16 * c));
            sb = _mm256_add_epi32(sb, _mm256_madd_epi16(vb, ones));
            sb2 = _mm256_add_epi32(sb2, _mm256_madd_epi16(vb, vb));
            sab = _mm256_add_epi32(sab, _mm256_madd_epi16(va, vb));
        }
        if (tail) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(av + 16 * c));
            const __m256i vb = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bv + 16 * c)), mask);
            sb = _mm256_add_epi32(sb, _mm256_madd_epi16(vb, ones));
            sb2 = _mm256_add_epi32(sb2, _mm256_madd_epi16(vb, vb));
            sab = _mm256_add_epi32(sab, _mm256_madd_epi16(va, vb));
        }
    }
    // Lanes stay far below 2^31 for tiles up to 127 pixels square.
    return {laneTotal(sb), laneTotal(sb2), laneTotal(sab)};
}
#endif

bool matchTile(const TonedPlane& ta, const TonedPlane& tb, const PlaneMatrix& predicted,
               const TileSearch& s, int cx, int cy, bool avx2, TileWork& work, PointMatch& match)
{
    const GreyPlane& a = ta.plane;
    const GreyPlane& b = tb.plane;
    const int h = s.halfSize;
    const int side = 2 * h + 1;
    const int r = s.radius;
    double px = 0, py = 0;
    if (!mapPoint(predicted, cx, cy, px, py))
        return false;
    const int ix = int(std::lround(px - cx)), iy = int(std::lround(py - cy));
    // b's window: every candidate, plus two pixels for the refinement.
    const int pad = r + 2;
    const int wx0 = cx + ix - h - pad, wy0 = cy + iy - h - pad;
    const int ww = side + 2 * pad;
    if (wx0 < 0 || wy0 < 0 || wx0 + ww > b.width || wy0 + ww > b.height)
        return false;
    if (cx - h - 1 < 0 || cy - h - 1 < 0 || cx + h + 1 >= a.width || cy + h + 1 >= a.height)
        return false;

    // a's tile as whole levels, rows padded with zeros to a multiple of 16;
    // its texture, and clipped pixels counted.
    const int stride = (side + 15) / 16 * 16;
    work.aLevels.assign(size_t(side) * size_t(stride), 0);
    int clippedCount = 0;
    std::int64_t sumALevels = 0, sumA2Levels = 0;
    for (int y = 0; y < side; ++y) {
        const uchar* row = a.row(cy - h + y) + (cx - h);
        std::int16_t* out = work.aLevels.data() + size_t(y) * size_t(stride);
        for (int x = 0; x < side; ++x) {
            const std::int16_t v = ta.levels[row[x]];
            out[x] = v;
            sumALevels += v;
            sumA2Levels += v * v;
            clippedCount += clipped(row[x]);
        }
    }
    const double count = double(side) * side;
    const double sumA2 = double(sumA2Levels) - double(sumALevels) * double(sumALevels) / count;
    if (sumA2 < count * kMinTileDeviation * kMinTileDeviation)
        return false;
    for (int y = 0; y < side; ++y) {
        const uchar* row = b.row(wy0 + pad + y) + wx0 + pad;
        for (int x = 0; x < side; ++x)
            clippedCount += clipped(row[x]);
    }
    if (s.dropClipped && clippedCount > kMaxClippedFraction * 2.0 * count)
        return false;
    // The window as whole levels, with room for the vector loop's overreach.
    work.bLevels.resize(size_t(ww) * size_t(ww) + 16);
    for (int y = 0; y < ww; ++y) {
        const uchar* row = b.row(wy0 + y) + wx0;
        std::int16_t* out = work.bLevels.data() + size_t(y) * size_t(ww);
        for (int x = 0; x < ww; ++x)
            out[x] = tb.levels[row[x]];
    }

    // Whole-pixel search: the squared difference of the mean-free tiles,
    // sum (b - mb - a)^2 = sum b^2 - n mb^2 - 2 sum a b + sum a^2, on greys
    // rounded to whole levels (integer sums, exact and quick; the fraction
    // of a level matters only to the refinement below).
    const int span = 2 * r + 1;
    std::vector<double> cost(size_t(span) * size_t(span));
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const std::int16_t* bv = work.bLevels.data() + size_t(pad + dy) * size_t(ww) + (pad + dx);
#if KORVOHDR_X86_DISPATCH
            const ShiftSums t = avx2 ? shiftSumsAvx2(work.aLevels.data(), side, stride, bv, ww)
                                     : shiftSumsScalar(work.aLevels.data(), side, stride, bv, ww);
#else
            (void)avx2;
            const ShiftSums t = shiftSumsScalar(work.aLevels.data(), side, stride, bv, ww);
#endif
            cost[size_t((dy + r) * span + dx + r)] = double(t.b2) - double(t.b) * double(t.b) / count
                - 2.0 * (double(t.ab) - double(sumALevels) * double(t.b) / count) + sumA2;
        }
    int best = 0;
    for (int i = 1; i < span * span; ++i)
        if (cost[size_t(i)] < cost[size_t(best)])
            best = i;
    const int bx = best % span - r, by = best / span - r;
    if (std::abs(bx) == r || std::abs(by) == r)
        return false; // the minimum may lie beyond the searched shifts
    double away = std::numeric_limits<double>::max();
    for (int i = 0; i < span * span; ++i)
        if (std::max(std::abs(i % span - r - bx), std::abs(i / span - r - by)) >= 2)
            away = std::min(away, cost[size_t(i)]);
    if (!(cost[size_t(best)] <= kMaxCostRatio * away))
        return false;
    auto at = [&](int dx, int dy) { return cost[size_t((dy + r) * span + dx + r)]; };
    double sx = bx + parabolaVertex(at(bx - 1, by), at(bx, by), at(bx + 1, by));
    double sy = by + parabolaVertex(at(bx, by - 1), at(bx, by), at(bx, by + 1));

    if (s.refine) {
        // The refinement's floats: a's tile (mean-free, with a one-pixel
        // border for its gradients) and b's window, on the pair's scale.
        const int as = side + 2;
        work.a.resize(size_t(as) * size_t(as));
        double sum = 0;
        for (int y = 0; y < as; ++y) {
            const uchar* row = a.row(cy - h - 1 + y) + (cx - h - 1);
            float* out = work.a.data() + size_t(y) * size_t(as);
            for (int x = 0; x < as; ++x) {
                out[x] = ta.tones[row[x]];
                if (y > 0 && y <= side && x > 0 && x <= side)
                    sum += out[x];
            }
        }
        const float meanA = float(sum / count);
        for (float& v : work.a)
            v -= meanA;
        work.window.resize(size_t(ww) * size_t(ww));
        for (int y = 0; y < ww; ++y) {
            const uchar* row = b.row(wy0 + y) + wx0;
            float* out = work.window.data() + size_t(y) * size_t(ww);
            for (int x = 0; x < ww; ++x)
                out[x] = tb.tones[row[x]];
        }
    }
    double weight = 1.0;
    if (s.refine) {
        // Inverse-compositional Gauss-Newton on the shift: a's gradients and
        // their matrix once, b sampled (bilinear) at the current shift. The
        // window is first made nearly mean-free (by its mean at the best
        // whole-pixel shift) so that the float sums stay exact enough.
        const int as = side + 2;
        const int stride = (side + kLanes - 1) / kLanes * kLanes;
        const size_t cells = size_t(side) * size_t(stride);
        work.inner.assign(cells, 0.0f);
        work.gx.assign(cells, 0.0f);
        work.gy.assign(cells, 0.0f);
        work.mask.assign(cells, 0.0f);
        LaneSums lgxx, lgxy, lgyy, lgx, lgy, lgxa, lgya, la;
        for (int y = 0; y < side; ++y) {
            const size_t row = size_t(y) * size_t(stride);
            for (int x = 0; x < side; ++x) {
                const float* c = work.a.data() + size_t(y + 1) * size_t(as) + (x + 1);
                work.inner[row + size_t(x)] = c[0];
                work.gx[row + size_t(x)] = 0.5f * (c[1] - c[-1]);
                work.gy[row + size_t(x)] = 0.5f * (c[as] - c[-as]);
                work.mask[row + size_t(x)] = 1.0f;
            }
            for (int x = 0; x < stride; x += kLanes)
                for (int j = 0; j < kLanes; ++j) {
                    const size_t i = row + size_t(x + j);
                    const float dx = work.gx[i], dy = work.gy[i], av = work.inner[i];
                    lgxx.v[j] += dx * dx;
                    lgxy.v[j] += dx * dy;
                    lgyy.v[j] += dy * dy;
                    lgx.v[j] += dx;
                    lgy.v[j] += dy;
                    lgxa.v[j] += dx * av;
                    lgya.v[j] += dy * av;
                    la.v[j] += av;
                }
        }
        const double gxx = lgxx.total(), gxy = lgxy.total(), gyy = lgyy.total();
        const double sumGx = lgx.total(), sumGy = lgy.total();
        const double sumGxA = lgxa.total(), sumGyA = lgya.total(), sumA = la.total();
        const double det = gxx * gyy - gxy * gxy;
        if (!(det > 1e-9 * (gxx + gyy) * (gxx + gyy)))
            return false;
        {
            const int bi = (pad + by) * ww + (pad + bx);
            double meanB = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    meanB += work.window[size_t(bi + y * ww + x)];
            const float shift = float(meanB / count);
            for (float& v : work.window)
                v -= shift;
        }
        // The samples may run a few pixels past the window's right edge into
        // the next row (their mask is 0); the last row needs room for them.
        work.window.resize(work.window.size() + size_t(stride), 0.0f);
        const double startX = sx, startY = sy;
        double squaredError = 0;
        for (int step = 0; step < kRefineSteps; ++step) {
            const double ox = pad + sx, oy = pad + sy;
            if (ox < 0.5 || oy < 0.5 || ox > 2 * pad - 0.5 || oy > 2 * pad - 0.5)
                return false;
            const int ix0 = int(std::floor(ox)), iy0 = int(std::floor(oy));
            const StepSums sums =
                stepSums(work, side, stride, ww, ix0, iy0, float(ox - ix0), float(oy - iy0));
            const double mb = sums.b / count;
            // sum (b - mb - a)^2 and sum g (b - mb - a), from the sums.
            squaredError = std::max(0.0, sums.diff2 - count * mb * mb + 2.0 * mb * sumA);
            const double ex = sums.gxb - mb * sumGx - sumGxA;
            const double ey = sums.gyb - mb * sumGy - sumGyA;
            const double ux = (gyy * ex - gxy * ey) / det;
            const double uy = (gxx * ey - gxy * ex) / det;
            sx -= ux;
            sy -= uy;
            if (std::hypot(sx - startX, sy - startY) > 1.5)
                return false;
            if (std::hypot(ux, uy) < 0.002)
                break;
        }
        // The shift's variance, noise over texture (sigma^2 times the trace
        // of the inverse gradient matrix), plus a floor for what a
        // translation of a tile cannot follow: the fit trusts each tile by it.
        const double variance = squaredError / count * (gxx + gyy) / det;
        weight = 1.0 / (variance + 0.0025);
    }
    match.x = cx;
    match.y = cy;
    match.tx = cx + ix + sx;
    match.ty = cy + iy + sy;
    match.weight = weight;
    match.clipped = clippedCount > kMostClippedForClean;
    return true;
}

} // namespace

GreyPlane GreyPlane::over(const QImage& image)
{
    GreyPlane plane;
    if (image.isNull())
        return plane;
    plane.width = image.width();
    plane.height = image.height();
    plane.image = image;
    plane.base = plane.image.constBits();
    plane.stride = plane.image.bytesPerLine();
    return plane;
}

GreyPlane greyPlaneOf(const QImage& words)
{
    QImage grey(words.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return GreyPlane();
    const bool avx2 = korvohdr::cpuHasAvx2();
    // Rows written through one pointer taken before the threads start
    // (scanLine() checks for sharing on every call).
    uchar* bits = grey.bits();
    const qsizetype stride = grey.bytesPerLine();
    korvohdr::parallelForRows(grey.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            greyRow(reinterpret_cast<const QRgb*>(words.constScanLine(y)), grey.width(),
                    bits + qsizetype(y) * stride, avx2);
    }, 64);
    return GreyPlane::over(grey);
}

ToneTable identityTones()
{
    ToneTable t;
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = float(i);
    return t;
}

ToneTable matchedTones(const GreyPlane& reference, const GreyPlane& moving)
{
    // Every fourth row is plenty for the histograms.
    auto histogram = [](const GreyPlane& p, std::vector<double>& cumulative) {
        std::int64_t counts[256] = {};
        for (int y = 0; y < p.height; y += 4) {
            const uchar* row = p.row(y);
            for (int x = 0; x < p.width; ++x)
                ++counts[row[x]];
        }
        cumulative.assign(256, 0.0);
        double total = 0;
        for (int i = 0; i < 256; ++i)
            total += double(counts[i]);
        double running = 0;
        for (int i = 0; i < 256; ++i) {
            running += double(counts[i]);
            cumulative[size_t(i)] = total > 0 ? running / total : 0.0;
        }
    };
    std::vector<double> ref, mov;
    histogram(reference, ref);
    histogram(moving, mov);
    ToneTable t;
    int a = 0;
    for (int level = 0; level < 256; ++level) {
        // The middle of this level's share of the moving histogram...
        const double below = level > 0 ? mov[size_t(level - 1)] : 0.0;
        const double q = 0.5 * (below + mov[size_t(level)]);
        // ... placed where the reference's cumulative histogram reaches it.
        while (a < 255 && ref[size_t(a)] < q)
            ++a;
        const double lower = a > 0 ? ref[size_t(a - 1)] : 0.0;
        const double width = ref[size_t(a)] - lower;
        const double within = width > 0 ? std::clamp((q - lower) / width, 0.0, 1.0) : 0.5;
        t[size_t(level)] = float(std::clamp(a - 0.5 + within, 0.0, 255.0));
        if (level > 0)
            t[size_t(level)] = std::max(t[size_t(level)], t[size_t(level - 1)]);
    }
    return t;
}

GreyPlane reducedPlane(const GreyPlane& plane, int factor)
{
    QImage reduced(plane.width / factor, plane.height / factor, QImage::Format_Grayscale8);
    if (reduced.isNull())
        return GreyPlane();
    const int width = reduced.width();
    uchar* bits = reduced.bits();
    const qsizetype stride = reduced.bytesPerLine();
    const std::uint32_t area = std::uint32_t(factor) * std::uint32_t(factor);
    // (sum + area / 2) / area by a multiplication: the fraction of a
    // quotient is a multiple of 1 / area, so half of that added keeps
    // every floor exact.
    const double inverse = 1.0 / area;
    korvohdr::parallelForRows(reduced.height(), [&](int y0, int y1) {
        // The block's rows summed per column first (a loop the compiler
        // runs many columns at a time), then the columns of each block.
        const int used = width * factor;
        std::vector<std::uint32_t> columns(size_t(std::max(used, 1)));
        for (int y = y0; y < y1; ++y) {
            const uchar* first = plane.row(y * factor);
            for (int x = 0; x < used; ++x)
                columns[size_t(x)] = first[x];
            for (int k = 1; k < factor; ++k) {
                const uchar* row = plane.row(y * factor + k);
                for (int x = 0; x < used; ++x)
                    columns[size_t(x)] += row[x];
            }
            uchar* target = bits + qsizetype(y) * stride;
            if (factor == 2) {
                for (int x = 0; x < width; ++x)
                    target[x] = uchar((columns[size_t(2 * x)] + columns[size_t(2 * x + 1)] + 2) >> 2);
                continue;
            }
            for (int x = 0; x < width; ++x) {
                std::uint32_t sum = 0;
                for (int j = 0; j < factor; ++j)
                    sum += columns[size_t(x * factor + j)];
                target[x] = uchar((double(sum) + area / 2 + 0.5) * inverse);
            }
        }
    }, 8);
    return GreyPlane::over(reduced);
}

std::vector<PointMatch> matchTiles(const GreyPlane& a, const ToneTable& tonesA, const GreyPlane& b,
                                   const ToneTable& tonesB, const PlaneMatrix& predicted,
                                   const TileSearch& search, int* tried)
{
    const int margin = search.halfSize + search.radius + 4;
    const int cols = std::max(1, search.columns), rows = std::max(1, search.rows);
    const int spanX = a.width - 2 * margin, spanY = a.height - 2 * margin;
    if (spanX < 0 || spanY < 0) {
        if (tried)
            *tried = 0;
        return {};
    }
    std::vector<PointMatch> found(size_t(cols) * size_t(rows));
    std::vector<char> good(found.size(), 0);
    const TonedPlane ta(a, tonesA), tb(b, tonesB);
    const bool avx2 = korvohdr::cpuHasAvx2();
    korvohdr::parallelForRows(rows, [&](int r0, int r1) {
        TileWork work;
        for (int r = r0; r < r1; ++r) {
            const int cy = margin + (rows > 1 ? int(std::lround(double(spanY) * r / (rows - 1))) : spanY / 2);
            for (int c = 0; c < cols; ++c) {
                const int cx = margin + (cols > 1 ? int(std::lround(double(spanX) * c / (cols - 1))) : spanX / 2);
                const size_t i = size_t(r) * size_t(cols) + size_t(c);
                good[i] = matchTile(ta, tb, predicted, search, cx, cy, avx2, work, found[i]);
            }
        }
    }, 1);
    std::vector<PointMatch> matches;
    for (size_t i = 0; i < found.size(); ++i)
        if (good[i])
            matches.push_back(found[i]);
    if (tried)
        *tried = cols * rows;
    return matches;
}
