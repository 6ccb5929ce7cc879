#include "core/common/warped_rows.h"

#include <algorithm>
#include <cmath>

namespace {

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

} // namespace

void warpWordRow(const QImage& words, const QTransform& toExposure, int y, int x0, int count,
                 quint32* out)
{
    const int w = words.width();
    const int h = words.height();
    const bool affine = toExposure.isAffine();
    for (int i = 0; i < count; ++i) {
        const double rx = x0 + i;
        double ex = toExposure.m11() * rx + toExposure.m21() * y + toExposure.m31();
        double ey = toExposure.m12() * rx + toExposure.m22() * y + toExposure.m32();
        if (!affine) {
            const double ew = toExposure.m13() * rx + toExposure.m23() * y + toExposure.m33();
            if (!(ew > 1e-12)) {
                out[i] = 0;
                continue;
            }
            ex /= ew;
            ey /= ew;
        }
        if (!(ex > -0.5 && ex < w - 0.5 && ey > -0.5 && ey < h - 0.5)) {
            out[i] = 0;
            continue;
        }
        // Positions in 1/256 pixel, clamped onto the outer pixel centres.
        const double cx = std::min(std::max(ex, 0.0), double(w - 1));
        const double cy = std::min(std::max(ey, 0.0), double(h - 1));
        const long fxAll = std::lround(cx * 256.0);
        const long fyAll = std::lround(cy * 256.0);
        const int ix = int(fxAll >> 8), iy = int(fyAll >> 8);
        const int fx = int(fxAll & 255), fy = int(fyAll & 255);
        const int ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
        const quint32* row0 = reinterpret_cast<const quint32*>(words.constScanLine(iy));
        const quint32* row1 = reinterpret_cast<const quint32*>(words.constScanLine(iy1));
        out[i] = lerpWords(row0[ix], row0[ix1], row1[ix], row1[ix1], fx, fy);
    }
}
