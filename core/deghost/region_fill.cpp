#include "core/deghost/region_fill.h"

#include "core/common/hdr_weight.h"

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

bool RegionFill::at(int x, const std::vector<CoveredRow>& rows, size_t cell, int shown, int out[3]) const
{
    const int n = m_count;
    if (!rows[size_t(shown)].covers(x))
        return false;
    const QRgb seen = rows[size_t(shown)].at(x);
    // Per channel, the exposure whose reading predicts the others'.
    int source[3];
    for (int c = 0; c < 3; ++c) {
        source[c] = shown;
        if (!bounds(channelOf(seen, c)))
            continue;
        for (int distance = 1; distance < n && source[c] == shown; ++distance)
            for (int k : {shown - distance, shown + distance})
                if (source[c] == shown && k >= 0 && k < n && rows[size_t(k)].covers(x)
                    && agrees(cell, shown, k) && !bounds(channelOf(rows[size_t(k)].at(x), c)))
                    source[c] = k;
    }
    const float* weightOf = hdrWeightTable();
    HdrPixelSums sums;
    for (int k = 0; k < n; ++k) {
        if (!rows[size_t(k)].covers(x))
            continue;
        const QRgb own = rows[size_t(k)].at(x);
        int v[3];
        if (agrees(cell, shown, k)) {
            v[0] = qRed(own);
            v[1] = qGreen(own);
            v[2] = qBlue(own);
        } else {
            for (int c = 0; c < 3; ++c) {
                const int from = source[c];
                v[c] = from == k ? channelOf(own, c)
                                 : m_predictions.predict(from, k, c, channelOf(rows[size_t(from)].at(x), c));
            }
        }
        addWeightedPixel(v[0], v[1], v[2], weightOf, sums);
    }
    out[0] = hdrChannel(sums.c0, sums.weight);
    out[1] = hdrChannel(sums.c1, sums.weight);
    out[2] = hdrChannel(sums.c2, sums.weight);
    return true;
}
