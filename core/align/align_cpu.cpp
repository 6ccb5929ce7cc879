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

QVector<QPoint> chainedOffsetsCpu(const QList<QImage>& images, int levels, QList<QImage>* greys,
                                  KeptAlignment* alignment)
{
    const int n = int(images.size());
    const int w = images[0].width();
    const int h = images[0].height();
    QVector<QPoint> chained(n, QPoint(0, 0));
    std::vector<AlignedExposure> pyramids(static_cast<size_t>(n));
    std::atomic<bool> failed{false};
    const bool small = qint64(w) * qint64(h) <= kSmallExposurePixels;

    std::vector<bool> prepared(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        pyramids[size_t(k)] = takePreparedExposure(images[k], levels);
        prepared[size_t(k)] = !pyramids[size_t(k)].pyramid.empty();
    }
    // Kept greys: each exposure its own buffer, handed out afterwards.
    std::vector<QImage> kept(greys ? size_t(n) : 0);
    auto pyramidOf = [&](int k, QImage& grey) {
        if (prepared[size_t(k)])
            return;
        AlignedExposure& made = pyramids[size_t(k)];
        made.pyramid = exposureBitPyramid(images[k], levels, grey, &made.threshold);
        if (made.pyramid.empty())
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
    std::vector<std::vector<SearchStep>> walks(alignment ? pairs.size() : 0);
    auto searchPair = [&](int i) {
        int dx = 0;
        int dy = 0;
        searchBitPyramids(pyramids[size_t(i)].pyramid, pyramids[size_t(i) + 1].pyramid, dx, dy,
                          alignment ? &walks[size_t(i)] : nullptr);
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
    if (alignment) {
        alignment->exposures = std::move(pyramids);
        alignment->walks = std::move(walks);
    }
    return chained;
}

} // namespace

BitPyramid exposureBitPyramid(const QImage& exposure, int levels, QImage& grey, int* threshold)
{
    if (grey.size() != exposure.size())
        grey = newGreyImage(exposure.width(), exposure.height());
    if (grey.isNull())
        return BitPyramid();
    const int t = greyImageAndThreshold(exposure, grey, kMtbPercentile);
    if (threshold)
        *threshold = t;
    return buildBitPyramid(grey, t, kMtbNoise, levels);
}

QVector<QPoint> estimateOffsetsCpu(const QList<QImage>& exposures, QList<QImage>* greys,
                                   KeptAlignment* kept)
{
    if (kept)
        kept->clear();
    const int n = int(exposures.size());
    if (n < 2)
        return QVector<QPoint>(n, QPoint(0, 0));
    return chainedOffsetsCpu(exposures, alignmentLevels(exposures[0].width(), exposures[0].height()),
                             greys, kept);
}
