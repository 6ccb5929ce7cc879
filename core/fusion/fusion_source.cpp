#include "core/fusion/fusion_source.h"

#include "core/common/warped_rows.h"

#include <algorithm>
#include <cmath>

const float* channelValueTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i)
            t[size_t(i)] = float(i) / 65535.0f;
        return t;
    }();
    return table.data();
}

namespace {

inline void putWord(quint32 p, const float* value, float& r, float& g, float& b)
{
    r = value[((p >> 16) & 0xff) * 257];
    g = value[((p >> 8) & 0xff) * 257];
    b = value[(p & 0xff) * 257];
}

inline void putDeep(const quint16* p, const float* value, float& r, float& g, float& b)
{
    r = value[p[0]];
    g = value[p[1]];
    b = value[p[2]];
}

} // namespace

FusionSource::FusionSource(const QImage* exposure, const BracketPlacement& placement, int k)
    : m_image(exposure),
      m_deep(exposure->depth() == 64),
      m_resampled(placement.resampled()),
      m_offset(placement.offsets.value(k)),
      m_transform(placement.transform(k))
{
}

void FusionSource::readRow(int y, int width, float* r, float* g, float* b, quint8* covered,
                           std::vector<quint32>& words) const
{
    if (!m_resampled)
        readShifted(y, width, r, g, b, covered);
    else if (m_deep)
        readWarpedDeep(y, width, r, g, b, covered);
    else
        readWarpedWords(y, width, r, g, b, covered, words);
}

void FusionSource::readShifted(int y, int width, float* r, float* g, float* b,
                               quint8* covered) const
{
    const float* value = channelValueTable();
    const int w = m_image->width(), h = m_image->height();
    const int ey = y - m_offset.y();
    const bool rowInside = ey >= 0 && ey < h;
    const uchar* line = m_image->constScanLine(std::min(std::max(ey, 0), h - 1));
    for (int x = 0; x < width; ++x) {
        const int ex = x - m_offset.x();
        covered[x] = rowInside && ex >= 0 && ex < w;
        const int cx = std::min(std::max(ex, 0), w - 1);
        if (m_deep)
            putDeep(reinterpret_cast<const quint16*>(line) + 4 * cx, value, r[x], g[x], b[x]);
        else
            putWord(reinterpret_cast<const quint32*>(line)[cx], value, r[x], g[x], b[x]);
    }
}

QPoint FusionSource::nearestPixel(int x, int y) const
{
    qreal ex = 0, ey = 0;
    m_transform.map(qreal(x), qreal(y), &ex, &ey);
    if (!std::isfinite(ex) || !std::isfinite(ey))
        ex = ey = 0;
    const int cx = int(std::lround(std::min(std::max(ex, 0.0), qreal(m_image->width() - 1))));
    const int cy = int(std::lround(std::min(std::max(ey, 0.0), qreal(m_image->height() - 1))));
    return QPoint(cx, cy);
}

void FusionSource::readWarpedWords(int y, int width, float* r, float* g, float* b,
                                   quint8* covered, std::vector<quint32>& words) const
{
    const float* value = channelValueTable();
    words.resize(size_t(width));
    warpWordRow(*m_image, m_transform, y, 0, width, words.data());
    for (int x = 0; x < width; ++x) {
        quint32 p = words[size_t(x)];
        covered[x] = p != 0;
        if (p == 0) {
            const QPoint q = nearestPixel(x, y);
            p = reinterpret_cast<const quint32*>(m_image->constScanLine(q.y()))[q.x()];
        }
        putWord(p, value, r[x], g[x], b[x]);
    }
}

void FusionSource::readWarpedDeep(int y, int width, float* r, float* g, float* b,
                                  quint8* covered) const
{
    // The bilinear reading of warpWordRow at 16 bits: positions in 1/256
    // pixel, clamped onto the outer pixel centres, rounded per channel.
    const float* value = channelValueTable();
    const int w = m_image->width(), h = m_image->height();
    const QTransform& t = m_transform;
    const bool affine = t.isAffine();
    for (int x = 0; x < width; ++x) {
        double ex = t.m11() * x + t.m21() * y + t.m31();
        double ey = t.m12() * x + t.m22() * y + t.m32();
        bool inside = true;
        if (!affine) {
            const double ew = t.m13() * x + t.m23() * y + t.m33();
            if (ew > 1e-12) {
                ex /= ew;
                ey /= ew;
            } else {
                inside = false;
            }
        }
        inside = inside && ex > -0.5 && ex < w - 0.5 && ey > -0.5 && ey < h - 0.5;
        covered[x] = inside;
        if (!inside) {
            const QPoint q = nearestPixel(x, y);
            putDeep(reinterpret_cast<const quint16*>(m_image->constScanLine(q.y())) + 4 * q.x(),
                    value, r[x], g[x], b[x]);
            continue;
        }
        const double cx = std::min(std::max(ex, 0.0), double(w - 1));
        const double cy = std::min(std::max(ey, 0.0), double(h - 1));
        const long fxAll = std::lround(cx * 256.0), fyAll = std::lround(cy * 256.0);
        const int ix = int(fxAll >> 8), iy = int(fyAll >> 8);
        const qint64 fx = fxAll & 255, fy = fyAll & 255;
        const int ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
        const quint16* row0 = reinterpret_cast<const quint16*>(m_image->constScanLine(iy));
        const quint16* row1 = reinterpret_cast<const quint16*>(m_image->constScanLine(iy1));
        quint16 c[3];
        for (int ch = 0; ch < 3; ++ch) {
            const qint64 top = row0[4 * ix + ch] * (256 - fx) + row0[4 * ix1 + ch] * fx;
            const qint64 bottom = row1[4 * ix + ch] * (256 - fx) + row1[4 * ix1 + ch] * fx;
            c[ch] = quint16((top * (256 - fy) + bottom * fy + (1 << 15)) >> 16);
        }
        putDeep(c, value, r[x], g[x], b[x]);
    }
}
