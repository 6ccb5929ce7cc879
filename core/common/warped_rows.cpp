#include "core/common/warped_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Positions run in fixed point, 2^-32 pixel, stepped along the row: an affine
// transform moves by the same amount from pixel to pixel, and a perspective
// one is computed exactly every kExactEvery pixels and stepped linearly in
// between (within a thousandth of a pixel for any camera movement the
// alignment accepts). The bilinear weights are the position rounded to 1/256
// pixel, as before: a transform that maps pixel centres onto pixel centres
// reads the words themselves.

namespace {

constexpr int kExactEvery = 16;
constexpr double kUnit = 4294967296.0; // 2^32

inline quint32 lerpWords(quint32 a, quint32 b, quint32 c, quint32 d, int fx, int fy)
{
    // fx, fy in 1/256ths; two passes in integers keep the result exact for
    // fx = fy = 0 and symmetric for the rest.
    quint32 out = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = int((a >> shift) & 0xff), cb = int((b >> shift) & 0xff);
        const int cc = int((c >> shift) & 0xff), cd = int((d >> shift) & 0xff);
        const int top = ca * (256 - fx) + cb * fx;
        const int bottom = cc * (256 - fx) + cd * fx;
        const int v = (top * (256 - fy) + bottom * fy + (1 << 15)) >> 16;
        out |= quint32(v) << shift;
    }
    return out;
}

// Bilinear words at fixed-point positions (ex[i], ey[i]) for i in [0, count).
void readWords(const QImage& words, const std::int64_t* ex, const std::int64_t* ey, int count,
               quint32* out)
{
    const int w = words.width();
    const int h = words.height();
    const std::int64_t half = std::int64_t(1) << 31;
    const std::int64_t right = (std::int64_t(w) << 32) - half;
    const std::int64_t bottom = (std::int64_t(h) << 32) - half;
    const std::int64_t lastX = std::int64_t(w - 1) << 32;
    const std::int64_t lastY = std::int64_t(h - 1) << 32;
    const uchar* bits = words.constBits();
    const qsizetype stride = words.bytesPerLine();
    for (int i = 0; i < count; ++i) {
        const std::int64_t x = ex[i], y = ey[i];
        if (!(x > -half && x < right && y > -half && y < bottom)) {
            out[i] = 0;
            continue;
        }
        // Clamped onto the outer pixel centres, rounded to 1/256 pixel.
        const std::int64_t px = (std::clamp<std::int64_t>(x, 0, lastX) + (std::int64_t(1) << 23)) >> 24;
        const std::int64_t py = (std::clamp<std::int64_t>(y, 0, lastY) + (std::int64_t(1) << 23)) >> 24;
        const int ix = int(px >> 8), iy = int(py >> 8);
        const int fx = int(px & 255), fy = int(py & 255);
        const int ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
        const quint32* row0 = reinterpret_cast<const quint32*>(bits + iy * stride);
        const quint32* row1 = reinterpret_cast<const quint32*>(bits + iy1 * stride);
        out[i] = (fx | fy) == 0 ? (row0[ix] | 0xff000000u)
                                : lerpWords(row0[ix], row0[ix1], row1[ix], row1[ix1], fx, fy);
    }
}

inline std::int64_t fixedPoint(double v)
{
    // Far outside any picture: clamped well inside the 64-bit range.
    return std::int64_t(std::llround(std::clamp(v, -1.0e9, 1.0e9) * kUnit));
}

} // namespace

void warpWordRow(const QImage& words, const QTransform& toExposure, int y, int x0, int count,
                 quint32* out)
{
    constexpr int kChunk = 256;
    std::int64_t ex[kChunk], ey[kChunk];
    const bool affine = toExposure.isAffine();
    const double m11 = toExposure.m11(), m12 = toExposure.m12(), m13 = toExposure.m13();
    const double bx = toExposure.m21() * y + toExposure.m31();
    const double by = toExposure.m22() * y + toExposure.m32();
    const double bw = toExposure.m23() * y + toExposure.m33();
    for (int done = 0; done < count; done += kChunk) {
        const int n = std::min(kChunk, count - done);
        const int first = x0 + done;
        if (affine) {
            std::int64_t x = fixedPoint(m11 * first + bx), yy = fixedPoint(m12 * first + by);
            const std::int64_t dx = fixedPoint(m11), dy = fixedPoint(m12);
            for (int i = 0; i < n; ++i, x += dx, yy += dy) {
                ex[i] = x;
                ey[i] = yy;
            }
        } else {
            // Exact at every kExactEvery-th pixel, stepped in between; a point
            // behind the camera lies outside every picture.
            const std::int64_t outside = fixedPoint(-1.0e9);
            for (int i = 0; i < n; i += kExactEvery) {
                const int m = std::min(kExactEvery, n - i);
                auto exact = [&](int at, std::int64_t& px, std::int64_t& py) {
                    const double rx = first + at;
                    const double w = m13 * rx + bw;
                    if (!(w > 1e-12)) {
                        px = py = outside;
                        return false;
                    }
                    px = fixedPoint((m11 * rx + bx) / w);
                    py = fixedPoint((m12 * rx + by) / w);
                    return true;
                };
                std::int64_t ax, ay, zx, zy;
                const bool startOk = exact(i, ax, ay);
                const bool endOk = exact(i + m, zx, zy);
                if (!startOk || !endOk) {
                    for (int j = 0; j < m; ++j)
                        exact(i + j, ex[i + j], ey[i + j]);
                    continue;
                }
                const std::int64_t sx = (zx - ax) / m, sy = (zy - ay) / m;
                for (int j = 0; j < m; ++j) {
                    ex[i + j] = ax + sx * j;
                    ey[i + j] = ay + sy * j;
                }
            }
        }
        readWords(words, ex, ey, n, out + done);
    }
}
