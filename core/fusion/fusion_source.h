#ifndef KORVOHDR_FUSION_SOURCE_H
#define KORVOHDR_FUSION_SOURCE_H

// One exposure of a fusion as the result sees it: its colours on a result row
// as floats in 0..1, read at its whole-pixel offset or through its transform,
// and where it covers the row at all. Where it does not, the colours are its
// nearest edge pixel's, so that its pyramid has no false edge there; the
// fusion gives it weight 0 at those pixels.

#include "core/common/bracket_placement.h"

#include <QtCore/QtGlobal>
#include <QtGui/QImage>

#include <vector>

// Well-exposedness per channel value: by 16-bit value, and by 8-bit value
// (by8[c] == by16[257 c]).
struct ExposednessTables
{
    const float* by16;
    const float* by8;
};

class FusionSource
{
public:
    // `exposure`: 32-bit words, or RGBX64 / RGBA64 (premultiplied read as it
    // is); the caller converts other formats first. `k`: its index in
    // `placement`.
    // `resultWidth`: the width of the result's rows.
    FusionSource(const QImage* exposure, const BracketPlacement& placement, int k, int resultWidth);

    // Colours of result row y, pixels [x0, x0 + count) (into the arrays
    // from index 0), covered[x] (1 or 0) and
    // w[x] = the pixel's well-exposedness by `exposedness` (the product of
    // its three channels'), 0 where not covered.
    // `words` is scratch space.
    void readRow(int y, int x0, int count, const ExposednessTables& exposedness, float* r, float* g, float* b,
                 float* w, quint8* covered, std::vector<quint32>& words) const;

    // The exposure's own words for result row y when they are that row as
    // readRow reads it (8-bit, not resampled, no horizontal offset, the row
    // inside the exposure); else null.
    const quint32* directWords(int y) const
    {
        if (m_deep || m_resampled || m_offset.x() != 0 || m_image->width() < m_resultWidth)
            return nullptr;
        const int ey = y - m_offset.y();
        if (ey < 0 || ey >= m_image->height())
            return nullptr;
        return reinterpret_cast<const quint32*>(m_image->constScanLine(ey));
    }

private:
    void readShifted(int y, int x0, int count, const ExposednessTables& exposedness, float* r, float* g, float* b,
                     float* w, quint8* covered) const;
    void readWarpedWords(int y, int x0, int count, const ExposednessTables& exposedness, float* r, float* g, float* b,
                         float* w, quint8* covered, std::vector<quint32>& words) const;
    void readWarpedDeep(int y, int x0, int count, const ExposednessTables& exposedness, float* r, float* g, float* b,
                        float* w, quint8* covered) const;
    // The nearest pixel of the exposure to the point result pixel (x, y) maps to.
    QPoint nearestPixel(int x, int y) const;

    const QImage* m_image;
    bool m_deep;
    bool m_resampled;
    QPoint m_offset;
    QTransform m_transform;
    int m_resultWidth;
};

// Channel value v of 0..65535 as a float in 0..1; an 8-bit value c reads as
// channelValue(257 c), the same float on both depths.
const float* channelValueTable();

#endif // KORVOHDR_FUSION_SOURCE_H
