#include "core/deghost/motion_free_offsets.h"

#include "core/align/bit_pyramid.h"
#include "core/common/grey_image.h"
#include "core/common/mtb_search.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// The bit pyramid of exposure k with the moved pixels read as its threshold:
// a grey at the threshold lies inside the noise band, so those pixels count
// in no comparison, and the median of the rest is still the median. Empty
// when every pixel moved or memory runs out.
BitPyramid pyramidAroundMotion(const QImage& exposure, QPoint offset, const QImage& motionMask, int levels)
{
    QImage grey = greyImage(exposure);
    if (grey.isNull())
        return BitPyramid();
    const int w = grey.width();
    const int h = grey.height();
    auto moved = [&](int x, int y) {
        const int mx = x + offset.x();
        const int my = y + offset.y();
        return mx >= 0 && my >= 0 && mx < w && my < h && motionMask.constScanLine(my)[mx] != 0;
    };
    std::int64_t histogram[256] = {};
    std::int64_t kept = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < w; ++x)
            if (!moved(x, y)) {
                ++histogram[row[x]];
                ++kept;
            }
    }
    if (kept == 0)
        return BitPyramid();
    const int threshold = thresholdFromHistogram(histogram, kept, kMtbPercentile);
    for (int y = 0; y < h; ++y) {
        const int my = y + offset.y();
        if (my < 0 || my >= h)
            continue;
        const uchar* mask = motionMask.constScanLine(my);
        uchar* row = grey.scanLine(y);
        for (int x = std::max(0, -offset.x()); x < std::min(w, w - offset.x()); ++x)
            if (mask[x + offset.x()])
                row[x] = uchar(threshold);
    }
    return buildBitPyramid(grey, threshold, kMtbNoise, levels);
}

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
        std::vector<BitPyramid> pyramids;
        for (int k = 0; k < n; ++k) {
            pyramids.push_back(pyramidAroundMotion(*exposures[k], offsets[k], motionMask, levels));
            if (pyramids.back().empty())
                return offsets;
        }
        QVector<QPoint> chained(n, QPoint(0, 0));
        for (int k = 0; k + 1 < n; ++k) {
            int dx = 0;
            int dy = 0;
            searchBitPyramids(pyramids[size_t(k)], pyramids[size_t(k) + 1], dx, dy);
            chained[k + 1] = chained[k] + QPoint(dx, dy);
        }
        return chained;
    } catch (const std::bad_alloc&) {
        return offsets;
    }
}
