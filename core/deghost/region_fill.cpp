#include "core/deghost/region_fill.h"

#include <cstdlib>

namespace {

inline int channelOf(QRgb word, int c)
{
    return c == 0 ? qRed(word) : c == 1 ? qGreen(word) : qBlue(word);
}

inline bool bounds(int value)
{
    return value < kDeghostDarkFloor || value > kDeghostClipCeiling;
}

} // namespace

bool RegionFill::agrees(size_t cell, int i, int j) const
{
    if (i == j)
        return true;
    if (m_agreeing.cells.empty())
        return false;
    return (m_agreeing.cells[cell] >> pairBit(i, j, m_count)) & 1u;
}

RegionFill::CellPlan RegionFill::plan(size_t cell, int shown) const
{
    CellPlan p;
    p.shown = shown;
    for (int k = 0; k < m_count; ++k)
        if (agrees(cell, shown, k))
            p.kept |= 1u << k;
    p.allKept = p.kept == (1u << m_count) - 1u;
    for (int distance = 1; distance < m_count; ++distance)
        for (int k : {shown - distance, shown + distance})
            if (k >= 0 && k < m_count && ((p.kept >> k) & 1u))
                p.helpers[p.helperCount++] = k;
    return p;
}

bool RegionFill::at(int x, const std::vector<CoveredRow>& rows, const CellPlan& plan, int out[3]) const
{
    const int n = m_count;
    const int shown = plan.shown;
    if (!rows[size_t(shown)].covers(x))
        return false;
    const QRgb seen = rows[size_t(shown)].at(x);
    // Per channel, the exposure whose reading predicts the others'.
    int source[3];
    int sourceValue[3];
    for (int c = 0; c < 3; ++c) {
        source[c] = shown;
        sourceValue[c] = channelOf(seen, c);
        if (!bounds(sourceValue[c]))
            continue;
        for (int h = 0; h < plan.helperCount; ++h) {
            const int k = plan.helpers[h];
            if (!rows[size_t(k)].covers(x))
                continue;
            const int value = channelOf(rows[size_t(k)].at(x), c);
            if (!bounds(value)) {
                source[c] = k;
                sourceValue[c] = value;
                break;
            }
        }
    }
    const float* weightOf = hdrWeightTable();
    HdrPixelSums sums;
    for (int k = 0; k < n; ++k) {
        if (!rows[size_t(k)].covers(x))
            continue;
        const QRgb own = rows[size_t(k)].at(x);
        if ((plan.kept >> k) & 1u) {
            addWeightedPixel(qRed(own), qGreen(own), qBlue(own), weightOf, sums);
            continue;
        }
        addWeightedPixel(m_predictions.predict(source[0], k, 0, sourceValue[0]),
                         m_predictions.predict(source[1], k, 1, sourceValue[1]),
                         m_predictions.predict(source[2], k, 2, sourceValue[2]), weightOf, sums);
    }
    out[0] = hdrChannel(sums.c0, sums.weight);
    out[1] = hdrChannel(sums.c1, sums.weight);
    out[2] = hdrChannel(sums.c2, sums.weight);
    return true;
}
