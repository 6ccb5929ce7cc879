#include "core/deghost/motion_free_offsets.h"

#include "core/align/bit_pyramid.h"
#include "core/common/grey_image.h"
#include "core/common/mtb_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The share of the differences a new pair offset must stay under.
constexpr double kClearlyFewer = 0.97;

// The rows of `motionMask` with a moved pixel, and on each the span of
// columns from its first to its last: the regions cover little of a picture.
struct MaskRows
{
    std::vector<int> begin; // per row; begin == end: nothing moved
    std::vector<int> end;
    bool any = false;
};

MaskRows maskRows(const QImage& motionMask)
{
    MaskRows rows;
    const int w = motionMask.width();
    rows.begin.assign(size_t(motionMask.height()), 0);
    rows.end.assign(size_t(motionMask.height()), 0);
    for (int y = 0; y < motionMask.height(); ++y) {
        const uchar* row = motionMask.constScanLine(y);
        // Eight bytes at a time: most rows hold no region at all.
        int b = 0;
        for (; b + 8 <= w; b += 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, row + b, sizeof bytes);
            if (bytes)
                break;
        }
        while (b < w && !row[b])
            ++b;
        if (b == w)
            continue;
        int e = w;
        while (!row[e - 1])
            --e;
        rows.begin[size_t(y)] = b;
        rows.end[size_t(y)] = e;
        rows.any = true;
    }
    return rows;
}

// The bit pyramid of exposure k with the moved pixels read as its threshold:
// a grey at the threshold lies inside the noise band, so those pixels count
// in no comparison, and the median of the rest is still the median. Empty
// when every pixel moved or memory runs out.
BitPyramid pyramidAroundMotion(const QImage& exposure, QPoint offset, const QImage& motionMask,
                               const MaskRows& spans, int levels)
{
    QImage grey = greyImage(exposure);
    if (grey.isNull())
        return BitPyramid();
    const int w = grey.width();
    const int h = grey.height();
    // The median of every eighth row's kept pixels: the threshold only has
    // to split the pixels about evenly, and both placements this search
    // weighs are compared through the same bitmaps.
    std::int64_t histogram[256] = {};
    std::int64_t kept = 0;
    {
        std::uint32_t tables[4][256] = {};
        for (int y = 0; y < h; y += kGreySampleStep) {
            countGreyRow(grey.constScanLine(y), w, tables);
            kept += w;
            if ((y & 1023) < kGreySampleStep && y > 0) // a table counts at most 2^32 - 1
                flushGreyTables(tables, histogram);
        }
        flushGreyTables(tables, histogram);
    }
    // Exposure k's pixel (x, y) lies at (x + offset.x, y + offset.y) of the mask.
    auto eachMoved = [&](int rowStep, const auto& visit) {
        for (int y = std::max(0, -offset.y()); y < std::min(h, h - offset.y()); ++y) {
            if (y % rowStep)
                continue;
            const int my = y + offset.y();
            const int from = std::max(spans.begin[size_t(my)] - offset.x(), std::max(0, -offset.x()));
            const int to = std::min(spans.end[size_t(my)] - offset.x(), std::min(w, w - offset.x()));
            if (from >= to)
                continue;
            const uchar* mask = motionMask.constScanLine(my);
            uchar* row = grey.scanLine(y);
            for (int x = from; x < to; ++x)
                if (mask[x + offset.x()])
                    visit(row[x]);
        }
    };
    eachMoved(kGreySampleStep, [&](uchar& g) {
        --histogram[g];
        --kept;
    });
    if (kept <= 0)
        return BitPyramid();
    const int threshold = thresholdFromHistogram(histogram, kept, kMtbPercentile);
    eachMoved(1, [&](uchar& g) { g = uchar(threshold); });
    return buildBitPyramid(grey, threshold, kMtbNoise, levels);
}

// How often a pair's full-size bitmaps differ at a shift, per pixel compared
// there: the differences counted, over the count of a pair of levels that
// differ wherever both are counted (every threshold bit set in one, none in
// the other). Those two levels are made once for the shifts a pair weighs.
class DifferingShare
{
public:
    DifferingShare(const BitLevel& reference, const BitLevel& moving)
        : m_reference(reference), m_moving(moving), m_everywhere(reference), m_nowhere(moving)
    {
        std::fill(m_everywhere.threshold.begin(), m_everywhere.threshold.end(), ~std::uint64_t(0));
        std::fill(m_nowhere.threshold.begin(), m_nowhere.threshold.end(), std::uint64_t(0));
    }

    double at(QPoint shift) const
    {
        std::int64_t differing[kCandidateCount] = {};
        countCandidates(m_reference, m_moving, shift.x(), shift.y(), differing);
        std::int64_t compared[kCandidateCount] = {};
        countCandidates(m_everywhere, m_nowhere, shift.x(), shift.y(), compared);
        return compared[kUnshiftedCandidate] > 0
            ? double(differing[kUnshiftedCandidate]) / double(compared[kUnshiftedCandidate])
            : 1.0;
    }

private:
    const BitLevel& m_reference;
    const BitLevel& m_moving;
    BitLevel m_everywhere;
    BitLevel m_nowhere;
};

} // namespace

QVector<QPoint> offsetsAroundMotion(const QList<const QImage*>& exposures, const QVector<QPoint>& offsets,
                                   const QImage& motionMask)
{
    const int n = int(exposures.size());
    if (n < 2 || offsets.size() != n || motionMask.isNull()
        || motionMask.format() != QImage::Format_Grayscale8 || motionMask.size() != exposures[0]->size())
        return offsets;
    for (const QImage* exposure : exposures)
        if (exposure->size() != motionMask.size())
            return offsets;
    try {
        const int levels = alignmentLevels(motionMask.width(), motionMask.height());
        const MaskRows spans = maskRows(motionMask);
        if (!spans.any)
            return offsets;
        std::vector<BitPyramid> pyramids;
        for (int k = 0; k < n; ++k) {
            pyramids.push_back(pyramidAroundMotion(*exposures[k], offsets[k], motionMask, spans, levels));
            if (pyramids.back().empty())
                return offsets;
        }
        QVector<QPoint> chained(n, QPoint(0, 0));
        for (int k = 0; k + 1 < n; ++k) {
            const QPoint before = offsets[k + 1] - offsets[k];
            int dx = 0;
            int dy = 0;
            searchBitPyramids(pyramids[size_t(k)], pyramids[size_t(k) + 1], dx, dy);
            QPoint pair(dx, dy);
            // Left out in both exposures, the regions leave fewer pixels to
            // compare at a shift that parts their two copies, so the walk
            // favours such shifts a little, and it may end beside where it
            // ended with the things in view for no better reason than a near
            // tie (a hand-held frame's rotation). The pair moves only where
            // the full-size bitmaps differ clearly less often there, per
            // pixel compared.
            if (pair != before) {
                const DifferingShare share(pyramids[size_t(k)][0], pyramids[size_t(k) + 1][0]);
                if (share.at(pair) > kClearlyFewer * share.at(before))
                    pair = before;
            }
            chained[k + 1] = chained[k] + pair;
        }
        return chained;
    } catch (const std::bad_alloc&) {
        return offsets;
    }
}
