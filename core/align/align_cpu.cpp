#include "core/align/align_cpu.h"

#include "core/align/bit_pyramid.h"
#include "core/align/prepared_pyramids.h"
#include "core/common/grey_image.h"
#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <cstdint>
#include <vector>

namespace {

// The CPU path makes each exposure's grey image, threshold and bit pyramid
// once, though the middle exposures belong to two pairs; the offsets are
// those of estimating every pair on its own. Large exposures are worked on
// one at a time, all cores on its rows, with one grey buffer for all; small
// ones side by side, one exposure (and one pair) per core, as their rows are
// too few to share out.
constexpr qint64 kSmallExposurePixels = qint64(1) << 21;

QVector<QPoint> chainedOffsetsCpu(const QList<QImage>& images, int levels, QList<QImage>* greys)
{
    const int n = int(images.size());
    const int w = images[0].width();
    const int h = images[0].height();
    QVector<QPoint> chained(n, QPoint(0, 0));
    std::vector<BitPyramid> pyramids(static_cast<size_t>(n));
    std::atomic<bool> failed{false};
    const bool small = qint64(w) * qint64(h) <= kSmallExposurePixels;

    std::vector<bool> prepared(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        pyramids[size_t(k)] = takePreparedPyramid(images[k], levels);
        prepared[size_t(k)] = !pyramids[size_t(k)].empty();
    }
    // Kept greys: each exposure its own buffer, handed out afterwards.
    std::vector<QImage> kept(greys ? size_t(n) : 0);
    auto pyramidOf = [&](int k, QImage& grey) {
        if (prepared[size_t(k)])
            return;
        pyramids[size_t(k)] = exposureBitPyramid(images[k], levels, grey);
        if (pyramids[size_t(k)].empty())
            failed = true;
        else if (greys)
            kept[size_t(k)] = std::exchange(grey, QImage());
    };
    if (small) {
        korvohdr::parallelForEach(n, [&](int k) {
            QImage grey;
            pyramidOf(k, grey);
        });
    } else {
        QImage grey;
        for (int k = 0; k < n && !failed; ++k)
            pyramidOf(k, grey);
    }
    if (greys && !failed)
        *greys = QList<QImage>(kept.begin(), kept.end());
    if (failed)
        return chained; // out of memory: no shift rather than a guess

    std::vector<QPoint> pairs(static_cast<size_t>(n) - 1);
    auto searchPair = [&](int i) {
        int dx = 0;
        int dy = 0;
        searchBitPyramids(pyramids[size_t(i)], pyramids[size_t(i) + 1], dx, dy);
        pairs[size_t(i)] = QPoint(dx, dy);
    };
    if (small) {
        korvohdr::parallelForEach(n - 1, searchPair);
    } else { // one pair at a time, all cores on its rows
        for (int i = 0; i + 1 < n; ++i)
            searchPair(i);
    }
    for (int i = 0; i + 1 < n; ++i)
        chained[i + 1] = chained[i] + pairs[size_t(i)];
    return chained;
}

} // namespace

BitPyramid exposureBitPyramid(const QImage& exposure, int levels, QImage& grey)
{
    if (grey.size() != exposure.size())
        grey = newGreyImage(exposure.width(), exposure.height());
    if (grey.isNull())
        return BitPyramid();
    const int threshold = greyImageAndThreshold(exposure, grey, kMtbPercentile);
    return buildBitPyramid(grey, threshold, kMtbNoise, levels);
}

QVector<QPoint> estimateOffsetsCpu(const QList<QImage>& exposures, QList<QImage>* greys)
{
    const int n = int(exposures.size());
    if (n < 2)
        return QVector<QPoint>(n, QPoint(0, 0));
    return chainedOffsetsCpu(exposures, alignmentLevels(exposures[0].width(), exposures[0].height()),
                             greys);
}
