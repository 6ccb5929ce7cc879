/*
 * Reads one exposure onto a result row as floats in 0..1 with a well-exposedness weight and a
 * covered flag per pixel. readRow chooses one of three readers: readShifted when the placement is
 * a whole-pixel offset, readWarpedWords for resampled 8-bit images, and readWarpedDeep for
 * resampled 16-bit images. Each reader writes through channelValueTable, so 8-bit c and 16-bit 257
 * c give the same float, and PixelOut writes single pixels. Pixels the exposure does not cover
 * take the colours of its nearest pixel, with weight 0 and covered 0.
 */
#include "core/fusion/fusion_source.h"

#include "core/common/warped_rows.h"
#include "core/fusion/fusion_rows.h"

#include <algorithm>
#include <cmath>

const float* channelValueTable()
{
    // Built once on first use, as a function-local static: 65536 entries of i / 65535, so entry
    // 65535 is exactly 1.
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (int i = 0; i < 65536; ++i)
            t[size_t(i)] = float(i) / 65535.0f;
        return t;
    }();
    return table.data();
}

namespace {

// One pixel: its colours, and its exposedness when it counts.
struct PixelOut
{
    const float* value;
    const float* exposedness;
    // The same by 8-bit value.
    const float* exposedness8;
    float* r;
    float* g;
    float* b;
    float* w;
    quint8* covered;
    // The result pixel at index 0 of the arrays.
    int origin;

    // Scales each 8-bit channel by 257 to a 16-bit index, so c = 255 reads value[65535] = 1 and c
    // = 128 reads value[32896]. The weight's left-to-right product gives (e(r) * e(g)) * e(b), the
    // order wordsToRow uses.
    void word(int pixel, quint32 p, bool inside) const
    {
        const int x = pixel - origin;
        const unsigned cr = (p >> 16) & 0xff, cg = (p >> 8) & 0xff, cb = p & 0xff;
        r[x] = value[257 * cr];
        g[x] = value[257 * cg];
        b[x] = value[257 * cb];
        w[x] = inside ? exposedness8[cr] * exposedness8[cg] * exposedness8[cb] : 0.0f;
        covered[x] = inside;
    }
    // `p` points at one RGBA64 pixel; only its first three channels are read.
    void deep(int pixel, const quint16* p, bool inside) const
    {
        const int x = pixel - origin;
        r[x] = value[p[0]];
        g[x] = value[p[1]];
        b[x] = value[p[2]];
        w[x] = inside ? exposedness[p[0]] * exposedness[p[1]] * exposedness[p[2]] : 0.0f;
        covered[x] = inside;
    }
};

} // namespace

FusionSource::FusionSource(const QImage* exposure, const BracketPlacement& placement, int k, int resultWidth)
    : m_image(exposure),
      m_deep(exposure->depth() == 64),
      m_resampled(placement.resampled()),
      m_offset(placement.offsets.value(k)),
      m_transform(placement.transform(k)),
      m_resultWidth(resultWidth)
{
}

void FusionSource::readRow(int y, int x0, int count, const ExposednessTables& exposedness, float* r,
                           float* g, float* b, float* w, quint8* covered,
                           std::vector<quint32>& words) const
{
    if (!m_resampled)
        readShifted(y, x0, count, exposedness, r, g, b, w, covered);
    else if (m_deep)
        readWarpedDeep(y, x0, count, exposedness, r, g, b, w, covered);
    else
        readWarpedWords(y, x0, count, exposedness, r, g, b, w, covered, words);
}

void FusionSource::readShifted(int y, int x0, int count, const ExposednessTables& exposedness,
                               float* r, float* g, float* b, float* w, quint8* covered) const
{
    // Origin x0 lets the pixel helpers take result columns, while the arrays start at index 0.
    const PixelOut out{channelValueTable(), exposedness.by16, exposedness.by8, r, g, b, w, covered, x0};
    const int iw = m_image->width(), ih = m_image->height();
    const int ey = y - m_offset.y();
    const bool rowInside = ey >= 0 && ey < ih;
    // Rows above or below the exposure read its nearest edge row, with weight 0 through rowInside.
    const uchar* line = m_image->constScanLine(std::min(std::max(ey, 0), ih - 1));
    // Result pixels [first, last) read the exposure's own pixels; the others
    // its nearest edge pixel.
    const int end = x0 + count;
    // Example: x0 = 0, count = 100, offset x = 10, iw = 50 gives first = 10 and last = 60. Columns
    // 0..9 read px[0], 10..59 read their own pixels and 60..99 read px[49]. An offset past the
    // segment collapses first and last to end.
    const int first = std::min(end, std::max(x0, m_offset.x()));
    const int last = std::max(first, std::min(end, iw + m_offset.x()));
    if (m_deep) {
        const quint16* px = reinterpret_cast<const quint16*>(line);
        for (int x = x0; x < first; ++x)
            out.deep(x, px, false);
        for (int x = first; x < last; ++x)
            out.deep(x, px + 4 * (x - m_offset.x()), rowInside);
        for (int x = last; x < end; ++x)
            out.deep(x, px + 4 * (iw - 1), false);
    } else {
        const quint32* px = reinterpret_cast<const quint32*>(line);
        for (int x = x0; x < first; ++x)
            out.word(x, px[0], false);
        // Rows are read top down: the next one is fetched meanwhile.
        const quint32* next = ey + 1 >= 0 && ey + 1 < ih
            ? reinterpret_cast<const quint32*>(m_image->constScanLine(ey + 1)) + (first - m_offset.x())
            : nullptr;
        wordsToRow(px + (first - m_offset.x()), last - first, exposedness.by8, r + (first - x0),
                   g + (first - x0), b + (first - x0), w + (first - x0), next);
        // wordsToRow always computes a weight, so rows outside the exposure are zeroed after the
        // call.
        std::fill(covered + (first - x0), covered + (last - x0), quint8(rowInside ? 1 : 0));
        if (!rowInside)
            std::fill(w + (first - x0), w + (last - x0), 0.0f);
        for (int x = last; x < end; ++x)
            out.word(x, px[iw - 1], false);
    }
}

QPoint FusionSource::nearestPixel(int x, int y) const
{
    qreal ex = 0, ey = 0;
    m_transform.map(qreal(x), qreal(y), &ex, &ey);
    // A non-finite mapped point falls back to pixel (0, 0).
    if (!std::isfinite(ex) || !std::isfinite(ey))
        ex = ey = 0;
    // Clamping before rounding keeps the pixel inside the image even for points far outside it.
    const int cx = int(std::lround(std::min(std::max(ex, 0.0), qreal(m_image->width() - 1))));
    const int cy = int(std::lround(std::min(std::max(ey, 0.0), qreal(m_image->height() - 1))));
    return QPoint(cx, cy);
}

void FusionSource::readWarpedWords(int y, int x0, int count, const ExposednessTables& exposedness,
                                   float* r, float* g, float* b, float* w, quint8* covered,
                                   std::vector<quint32>& words) const
{
    // Origin 0, because here x already indexes the segment rather than the result row.
    const PixelOut out{channelValueTable(), exposedness.by16, exposedness.by8, r, g, b, w, covered, 0};
    // A pixel's warped word does not depend on where the read starts: strips
    // of columns read their own segment and keep the whole row's bits.
    words.resize(size_t(count));
    // Fills `words`, resized to count just above, with the warped 8-bit words for the segment.
    warpWordRow(*m_image, m_transform, y, x0, count, words.data());
    const quint32* segment = words.data();
    wordsToRow(segment, count, exposedness.by8, r, g, b, w);
    for (int x = 0; x < count; ++x) {
        const quint32 p = segment[x];
        covered[x] = 1;
        // A zero warped word is taken as not covered. That pixel's colours, weight and covered
        // flag are overwritten from its nearest exposure pixel.
        if (p != 0)
            continue;
        const QPoint q = nearestPixel(x0 + x, y);
        out.word(x, reinterpret_cast<const quint32*>(m_image->constScanLine(q.y()))[q.x()], false);
    }
}

void FusionSource::readWarpedDeep(int y, int x0, int count, const ExposednessTables& exposedness,
                                  float* r, float* g, float* b, float* w, quint8* covered) const
{
    const PixelOut out{channelValueTable(), exposedness.by16, exposedness.by8, r, g, b, w, covered, x0};
    // A bilinear reading at 16 bits: positions in 1/256 pixel, clamped onto
    // the outer pixel centres, rounded per channel.
    const int iw = m_image->width(), ih = m_image->height();
    const QTransform& t = m_transform;
    const bool affine = t.isAffine();
    for (int x = x0; x < x0 + count; ++x) {
        // The same mapping as QTransform::map, written out so the projective divisor can be
        // checked.
        double ex = t.m11() * x + t.m21() * y + t.m31();
        double ey = t.m12() * x + t.m22() * y + t.m32();
        bool inside = true;
        if (!affine) {
            const double ew = t.m13() * x + t.m23() * y + t.m33();
            // A divisor at or below 1e-12 marks a point at or behind the horizon, so the pixel is
            // treated as outside.
            if (ew > 1e-12) {
                ex /= ew;
                ey /= ew;
            } else {
                inside = false;
            }
        }
        // A pixel is inside when the point lies within half a pixel of the outer pixel centres.
        inside = inside && ex > -0.5 && ex < iw - 0.5 && ey > -0.5 && ey < ih - 0.5;
        if (!inside) {
            const QPoint q = nearestPixel(x, y);
            out.deep(x, reinterpret_cast<const quint16*>(m_image->constScanLine(q.y())) + 4 * q.x(), false);
            continue;
        }
        const double cx = std::min(std::max(ex, 0.0), double(iw - 1));
        const double cy = std::min(std::max(ey, 0.0), double(ih - 1));
        // Example: cx = 3.75 gives 960, so ix = 3 and fx = 192, a weight of 64/256 on column 3 and
        // 192/256 on column 4.
        const long fxAll = std::lround(cx * 256.0), fyAll = std::lround(cy * 256.0);
        const int ix = int(fxAll >> 8), iy = int(fyAll >> 8);
        const qint64 fx = fxAll & 255, fy = fyAll & 255;
        // At the last column or row the second sample repeats the first.
        const int ix1 = std::min(ix + 1, iw - 1), iy1 = std::min(iy + 1, ih - 1);
        const quint16* row0 = reinterpret_cast<const quint16*>(m_image->constScanLine(iy));
        const quint16* row1 = reinterpret_cast<const quint16*>(m_image->constScanLine(iy1));
        quint16 c[3];
        for (int ch = 0; ch < 3; ++ch) {
            const qint64 top = row0[4 * ix + ch] * (256 - fx) + row0[4 * ix1 + ch] * fx;
            const qint64 bottom = row1[4 * ix + ch] * (256 - fx) + row1[4 * ix1 + ch] * fx;
            // The four weights sum to 65536, so shifting by 16 with 1 << 15 added rounds to
            // nearest. The largest sum, 65535 * 65536, fits in qint64.
            c[ch] = quint16((top * (256 - fy) + bottom * fy + (1 << 15)) >> 16);
        }
        out.deep(x, c, true);
    }
}
