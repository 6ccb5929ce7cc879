#include "core/align/align_cpu.h"

#include "core/align/bit_pyramid.h"
#include "core/common/grey_image.h"
#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <atomic>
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

QVector<QPoint> chainedOffsetsCpu(const QList<QImage>& images, int levels)
{
    const int n = int(images.size());
    const int w = images[0].width();
    const int h = images[0].height();
    QVector<QPoint> chained(n, QPoint(0, 0));
    std::vector<BitPyramid> pyramids(static_cast<size_t>(n));
    std::atomic<bool> failed{false};
    const bool small = qint64(w) * qint64(h) <= kSmallExposurePixels;

    auto pyramidOf = [&](int k, QImage& grey) {
        const int threshold = greyImageAndThreshold(images[k], grey, kMtbPercentile);
        pyramids[size_t(k)] = buildBitPyramid(grey, threshold, kMtbNoise, levels);
        if (pyramids[size_t(k)].empty())
            failed = true;
    };
    if (small) {
        korvohdr::parallelForEach(n, [&](int k) {
            QImage grey = newGreyImage(w, h);
            if (grey.isNull())
                failed = true;
            else
                pyramidOf(k, grey);
        });
    } else {
        QImage grey = newGreyImage(w, h);
        for (int k = 0; k < n && !grey.isNull() && !failed; ++k)
            pyramidOf(k, grey);
        if (grey.isNull())
            failed = true;
    }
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

QVector<QPoint> estimateOffsetsCpu(const QList<QImage>& exposures)
{
    const int n = int(exposures.size());
    if (n < 2)
        return QVector<QPoint>(n, QPoint(0, 0));
    return chainedOffsetsCpu(exposures, alignmentLevels(exposures[0].width(), exposures[0].height()));
}
