#include "core/align/tile_matches.h"

#include "core/common/cpu_features.h"
#include "core/common/grey_image.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

bool clipped(uchar v) { return v <= 2 || v >= 253; }

struct TileWork
{
    std::vector<float> a;       // the tile of a, mean-free, with a one-pixel border
    std::vector<float> window;  // b around the predicted place
    std::vector<std::int16_t> aLevels, bLevels; // the same, rounded to whole levels
    std::vector<float> samples; // b at the current sub-pixel shift
};

// The shift of a parabola's vertex through three costs around the middle one.
double parabolaVertex(double before, double at, double after)
{
    const double curvature = before - 2.0 * at + after;
    if (!(curvature > 0))
        return 0.0;
    return std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
}

bool matchTile(const GreyPlane& a, const ToneTable& tonesA, const GreyPlane& b,
               const ToneTable& tonesB, const PlaneMatrix& predicted, const TileSearch& s, int cx,
               int cy, TileWork& work, PointMatch& match)
{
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

    // a's tile with a border for the gradients; clipped pixels counted.
    const int as = side + 2;
    work.a.resize(size_t(as) * size_t(as));
    int clippedCount = 0;
    double sum = 0, sum2 = 0;
    for (int y = 0; y < as; ++y) {
        const uchar* row = a.row(cy - h - 1 + y) + (cx - h - 1);
        float* out = work.a.data() + size_t(y) * size_t(as);
        for (int x = 0; x < as; ++x) {
            out[x] = tonesA[row[x]];
            if (y > 0 && y <= side && x > 0 && x <= side) {
                clippedCount += clipped(row[x]);
                sum += out[x];
                sum2 += double(out[x]) * out[x];
            }
        }
    }
    const double count = double(side) * side;
    const double meanA = sum / count;
    const double varA = sum2 / count - meanA * meanA;
    if (varA < kMinTileDeviation * kMinTileDeviation)
        return false;
    for (float& v : work.a)
        v -= float(meanA);

    work.window.resize(size_t(ww) * size_t(ww));
    for (int y = 0; y < ww; ++y) {
        const uchar* row = b.row(wy0 + y) + wx0;
        float* out = work.window.data() + size_t(y) * size_t(ww);
        for (int x = 0; x < ww; ++x)
            out[x] = tonesB[row[x]];
    }
    if (s.dropClipped) {
        for (int y = 0; y < side; ++y) {
            const uchar* row = b.row(wy0 + pad + y) + wx0 + pad;
            for (int x = 0; x < side; ++x)
                clippedCount += clipped(row[x]);
        }
        if (clippedCount > kMaxClippedFraction * 2.0 * count)
            return false;
    }

    // Whole-pixel search: the squared difference of the mean-free tiles,
    // sum (b - mb - a)^2 = sum b^2 - n mb^2 - 2 sum a b + sum a^2, on greys
    // rounded to whole levels (integer sums, exact and quick; the fraction
    // of a level matters only to the refinement below).
    const int span = 2 * r + 1;
    std::vector<double> cost(size_t(span) * size_t(span));
    work.aLevels.resize(size_t(side) * size_t(side));
    std::int64_t sumALevels = 0, sumA2Levels = 0;
    for (int y = 0; y < side; ++y) {
        const uchar* row = a.row(cy - h + y) + (cx - h);
        for (int x = 0; x < side; ++x) {
            const std::int16_t v = std::int16_t(tonesA[row[x]] + 0.5f);
            work.aLevels[size_t(y * side + x)] = v;
            sumALevels += v;
            sumA2Levels += v * v;
        }
    }
    work.bLevels.resize(work.window.size());
    for (size_t i = 0; i < work.window.size(); ++i)
        work.bLevels[i] = std::int16_t(work.window[i] + 0.5f);
    const double sumA2 = double(sumA2Levels) - double(sumALevels) * double(sumALevels) / count;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            std::int64_t sb = 0, sb2 = 0, sab = 0;
            for (int y = 0; y < side; ++y) {
                const std::int16_t* av = work.aLevels.data() + size_t(y) * size_t(side);
                const std::int16_t* bv = work.bLevels.data() + size_t(pad + dy + y) * size_t(ww) + (pad + dx);
                std::int32_t rb = 0, rb2 = 0, rab = 0;
                for (int x = 0; x < side; ++x) {
                    rb += bv[x];
                    rb2 += bv[x] * bv[x];
                    rab += av[x] * bv[x];
                }
                sb += rb;
                sb2 += rb2;
                sab += rab;
            }
            cost[size_t((dy + r) * span + dx + r)] = double(sb2) - double(sb) * double(sb) / count
                - 2.0 * (double(sab) - double(sumALevels) * double(sb) / count) + sumA2;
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

    double weight = 1.0;
    if (s.refine) {
        // Inverse-compositional Gauss-Newton on the shift: a's gradients and
        // their matrix once, b sampled (bilinear) at the current shift.
        double gxx = 0, gxy = 0, gyy = 0;
        std::vector<float> gx(size_t(side) * size_t(side)), gy(gx.size());
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float* c = work.a.data() + size_t(y + 1) * size_t(as) + (x + 1);
                const float dx = 0.5f * (c[1] - c[-1]);
                const float dy = 0.5f * (c[as] - c[-as]);
                gx[size_t(y * side + x)] = dx;
                gy[size_t(y * side + x)] = dy;
                gxx += double(dx) * dx;
                gxy += double(dx) * dy;
                gyy += double(dy) * dy;
            }
        const double det = gxx * gyy - gxy * gxy;
        if (!(det > 1e-9 * (gxx + gyy) * (gxx + gyy)))
            return false;
        const double startX = sx, startY = sy;
        double squaredError = 0;
        for (int step = 0; step < kRefineSteps; ++step) {
            double mb = 0;
            const double ox = pad + sx, oy = pad + sy;
            if (ox < 0.5 || oy < 0.5 || ox > 2 * pad - 0.5 || oy > 2 * pad - 0.5)
                return false;
            double ex = 0, ey = 0;
            squaredError = 0;
            // One shift for the whole tile: the same bilinear weights for
            // every pixel. b's samples first, then their mean, then the errors.
            const int ix0 = int(std::floor(ox)), iy0 = int(std::floor(oy));
            const float fx = float(ox - ix0), fy = float(oy - iy0);
            work.samples.resize(size_t(side) * size_t(side));
            for (int y = 0; y < side; ++y) {
                const float* p = work.window.data() + size_t(iy0 + y) * size_t(ww) + ix0;
                const float* q = p + ww;
                float* out = work.samples.data() + size_t(y) * size_t(side);
                for (int x = 0; x < side; ++x) {
                    const float top = p[x] + (p[x + 1] - p[x]) * fx;
                    const float bottom = q[x] + (q[x + 1] - q[x]) * fx;
                    out[x] = top + (bottom - top) * fy;
                }
            }
            for (float v : work.samples)
                mb += v;
            mb /= count;
            for (int y = 0; y < side; ++y) {
                const float* av = work.a.data() + size_t(y + 1) * size_t(as) + 1;
                const float* bv = work.samples.data() + size_t(y) * size_t(side);
                for (int x = 0; x < side; ++x) {
                    const double e = bv[x] - mb - av[x];
                    squaredError += e * e;
                    ex += gx[size_t(y * side + x)] * e;
                    ey += gy[size_t(y * side + x)] * e;
                }
            }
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
    return true;
}

} // namespace

GreyPlane greyPlaneOf(const QImage& words)
{
    GreyPlane plane;
    plane.width = words.width();
    plane.height = words.height();
    plane.pixels.resize(size_t(plane.width) * size_t(plane.height));
    const bool avx2 = korvohdr::cpuHasAvx2();
    korvohdr::parallelForRows(plane.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            greyRow(reinterpret_cast<const QRgb*>(words.constScanLine(y)), plane.width,
                    plane.pixels.data() + size_t(y) * size_t(plane.width), avx2);
    }, 64);
    return plane;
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

GreyPlane reducedPlane(const GreyPlane& plane, const ToneTable& tones, int factor)
{
    GreyPlane out;
    out.width = plane.width / factor;
    out.height = plane.height / factor;
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    const float scale = 1.0f / float(factor * factor);
    korvohdr::parallelForRows(out.height, [&](int y0, int y1) {
        std::vector<float> sums(size_t(out.width));
        for (int y = y0; y < y1; ++y) {
            std::fill(sums.begin(), sums.end(), 0.0f);
            for (int k = 0; k < factor; ++k) {
                const uchar* row = plane.row(y * factor + k);
                for (int x = 0; x < out.width; ++x)
                    for (int j = 0; j < factor; ++j)
                        sums[size_t(x)] += tones[row[x * factor + j]];
            }
            uchar* target = out.pixels.data() + size_t(y) * size_t(out.width);
            for (int x = 0; x < out.width; ++x)
                target[x] = uchar(std::clamp(int(sums[size_t(x)] * scale + 0.5f), 0, 255));
        }
    }, 8);
    return out;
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
    korvohdr::parallelForRows(rows, [&](int r0, int r1) {
        TileWork work;
        for (int r = r0; r < r1; ++r) {
            const int cy = margin + (rows > 1 ? int(std::lround(double(spanY) * r / (rows - 1))) : spanY / 2);
            for (int c = 0; c < cols; ++c) {
                const int cx = margin + (cols > 1 ? int(std::lround(double(spanX) * c / (cols - 1))) : spanX / 2);
                const size_t i = size_t(r) * size_t(cols) + size_t(c);
                good[i] = matchTile(a, tonesA, b, tonesB, predicted, search, cx, cy, work, found[i]);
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
