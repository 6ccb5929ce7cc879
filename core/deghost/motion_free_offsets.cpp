#include "core/deghost/motion_free_offsets.h"

#include "core/align/bit_pyramid.h"
#include "core/common/cpu_features.h"
#include "core/common/grey_image.h"
#include "core/common/half_sampling.h"
#include "core/common/mtb_search.h"

#include <QtGui/QRgb>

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

// Exposure k's moved pixels on its rows y with y % rowStep == 0, a row's
// span at a time: visit(y, from, to, mask), the columns [from, to) of
// exposure row y holding every moved one, `mask` the mask's row they lie on
// (exposure k's pixel (x, y) at (x + offset.x, y + offset.y) of the mask).
template <typename Visit>
void eachMovedSpan(int w, int h, QPoint offset, const QImage& motionMask, const MaskRows& spans,
                   int rowStep, const Visit& visit)
{
    for (int y = std::max(0, -offset.y()); y < std::min(h, h - offset.y()); ++y) {
        if (y % rowStep)
            continue;
        const int my = y + offset.y();
        const int from = std::max(spans.begin[size_t(my)] - offset.x(), std::max(0, -offset.x()));
        const int to = std::min(spans.end[size_t(my)] - offset.x(), std::min(w, w - offset.x()));
        if (from < to)
            visit(y, from, to, motionMask.constScanLine(my) + offset.x());
    }
}

// The threshold pyramidAroundMotion() packs exposure k at, from the
// histogram of its sampled rows that the alignment counted (`aligned`) or,
// without one, counted here from those rows alone; -1 when every sampled
// pixel moved.
int thresholdAroundMotion(const QImage& exposure, QPoint offset, const QImage& motionMask,
                          const MaskRows& spans, const AlignedExposure& aligned)
{
    const int w = exposure.width();
    const int h = exposure.height();
    const bool avx2 = korvohdr::cpuHasAvx2();
    std::vector<uchar> greys(size_t(w), 0);
    std::int64_t histogram[256] = {};
    std::int64_t kept = 0;
    if (aligned.sampled) {
        std::copy(aligned.sample.begin(), aligned.sample.end(), histogram);
        kept = std::int64_t(w) * ((h + kGreySampleStep - 1) / kGreySampleStep);
    } else {
        std::uint32_t tables[4][256] = {};
        for (int y = 0; y < h; y += kGreySampleStep) {
            greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)), w, greys.data(), avx2);
            countGreyRow(greys.data(), w, tables);
            kept += w;
            if ((y & 1023) < kGreySampleStep && y > 0) // a table counts at most 2^32 - 1
                flushGreyTables(tables, histogram);
        }
        flushGreyTables(tables, histogram);
    }
    eachMovedSpan(w, h, offset, motionMask, spans, kGreySampleStep,
                  [&](int y, int from, int to, const uchar* mask) {
                      greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)) + from,
                              to - from, greys.data(), avx2);
                      for (int x = from; x < to; ++x) {
                          if (mask[x]) {
                              --histogram[greys[size_t(x - from)]];
                              --kept;
                          }
                      }
                  });
    if (kept <= 0)
        return -1;
    return thresholdFromHistogram(histogram, kept, kMtbPercentile);
}

// The moved pixels of one pyramid level in exposure k's frame, 64 a word,
// and each row's first and last word holding any (first -1: none).
struct MaskLevel
{
    int width = 0;
    int height = 0;
    int words = 0;
    std::vector<std::uint64_t> bits;
    std::vector<int> first;
    std::vector<int> last;

    void allocate(int w, int h)
    {
        width = w;
        height = h;
        words = (w + 63) / 64;
        bits.assign(size_t(words) * size_t(h), 0);
        first.assign(size_t(h), -1);
        last.assign(size_t(h), -1);
    }
    void set(int x, int y)
    {
        bits[size_t(y) * size_t(words) + size_t(x >> 6)] |= std::uint64_t(1) << (x & 63);
        const int word = x >> 6;
        int& f = first[size_t(y)];
        int& l = last[size_t(y)];
        if (f < 0 || word < f)
            f = word;
        l = std::max(l, word);
    }
    bool at(int x, int y) const
    {
        return (bits[size_t(y) * size_t(words) + size_t(x >> 6)] >> (x & 63)) & 1;
    }
};

using MaskPyramid = std::vector<MaskLevel>;

// The moved pixels at every level of exposure k's pyramid: a level's pixel
// is picked from the level below as the bit planes pick it, so it is moved
// where the pixel it was picked from is.
MaskPyramid maskPyramid(int w, int h, QPoint offset, const QImage& motionMask,
                        const MaskRows& spans, int levels)
{
    MaskPyramid masks(size_t(levels) + 1);
    masks[0].allocate(w, h);
    eachMovedSpan(w, h, offset, motionMask, spans, 1, [&](int y, int from, int to, const uchar* mask) {
        for (int x = from; x < to; ++x)
            if (mask[x])
                masks[0].set(x, y);
    });
    for (int k = 1; k <= levels; ++k) {
        const MaskLevel& below = masks[size_t(k) - 1];
        const std::vector<int> columns = halfSampleIndices(below.width);
        const std::vector<int> rows = halfSampleIndices(below.height);
        MaskLevel& level = masks[size_t(k)];
        level.allocate(int(columns.size()), int(rows.size()));
        for (int j = 0; j < level.height; ++j) {
            const int r = rows[size_t(j)];
            if (below.first[size_t(r)] < 0)
                continue;
            const auto begin = std::lower_bound(columns.begin(), columns.end(), below.first[size_t(r)] * 64);
            const auto end = std::lower_bound(begin, columns.end(), (below.last[size_t(r)] + 1) * 64);
            for (auto it = begin; it != end; ++it)
                if (below.at(*it, r))
                    level.set(int(it - columns.begin()), j);
        }
    }
    return masks;
}

// A level of the alignment's pyramid with the moved pixels read as the
// threshold: threshold bit set, counted bit clear, as a grey at the
// threshold packs.
void clearMoved(BitLevel& level, const MaskLevel& mask)
{
    for (int y = 0; y < mask.height; ++y) {
        if (mask.first[size_t(y)] < 0)
            continue;
        const size_t row = size_t(y) * size_t(mask.words);
        for (int i = mask.first[size_t(y)]; i <= mask.last[size_t(y)]; ++i) {
            level.threshold[row + size_t(i)] |= mask.bits[row + size_t(i)];
            level.counted[row + size_t(i)] &= ~mask.bits[row + size_t(i)];
        }
    }
}

// Whether `aligned` is the alignment's pyramid of an exposure of w x h with
// `levels` halvings and a known threshold.
bool fits(const AlignedExposure& aligned, int w, int h, int levels)
{
    return aligned.threshold >= 0 && int(aligned.pyramid.size()) == levels + 1
        && aligned.pyramid[0].width == w && aligned.pyramid[0].height == h;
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
                                    const QImage& motionMask, const KeptAlignment* kept)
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
        const int w = motionMask.width();
        const int h = motionMask.height();
        const bool withKept = kept && int(kept->exposures.size()) == n;
        std::vector<BitPyramid> pyramids;
        for (int k = 0; k < n; ++k) {
            // Where the pixels left in view put the threshold where the
            // alignment's was, its bitmaps are these but at the moved places.
            const AlignedExposure* aligned = withKept ? &kept->exposures[size_t(k)] : nullptr;
            if (aligned && fits(*aligned, w, h, levels)) {
                const int threshold =
                    thresholdAroundMotion(*exposures[k], offsets[k], motionMask, spans, *aligned);
                if (threshold < 0)
                    return offsets;
                if (threshold == aligned->threshold) {
                    const MaskPyramid masks = maskPyramid(w, h, offsets[k], motionMask, spans, levels);
                    pyramids.push_back(aligned->pyramid);
                    for (int level = 0; level <= levels; ++level)
                        clearMoved(pyramids.back()[size_t(level)], masks[size_t(level)]);
                    continue;
                }
            }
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
