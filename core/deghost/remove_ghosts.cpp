#include "core/deghost/deghost.h"

#include "core/common/parallel_rows.h"
#include "core/common/result_memory.h"
#include "core/common/warped_rows.h"
#include "core/deghost/cell_greys.h"
#include "core/deghost/motion_cells.h"
#include "core/deghost/motion_regions.h"
#include "core/deghost/region_blend.h"
#include "core/deghost/pixel_predictions.h"
#include "core/deghost/prediction_offsets.h"
#include "core/deghost/thing_growth.h"
#include "core/deghost/tone_offset.h"
#include "core/fusion/exposure_fusion.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

namespace {

// Region sizes in cells. A region must be larger than a speck of noise that
// survived the cleaning; it is grown a little past the bitmaps' edge and
// feathered over about six pixels (at least two cells).
int minimumRegionCells(const ByteGrid& grid)
{
    return std::max(16, int(grid.cells.size() / 4096));
}
constexpr int kMarginCells = 2;

int featherCells(int cellSize)
{
    return std::max(2, (6 + cellSize - 1) / cellSize);
}

} // namespace

int deghostReferenceIndex(int requested, int n)
{
    if (requested == -1)
        return n > 0 ? (n - 1) / 2 : -1;
    return requested >= 0 && requested < n ? requested : -1;
}

namespace {

// Finds and treats the moving regions of `result`; throws std::bad_alloc
// when memory runs out.
bool treatRegions(const std::vector<ExposureView>& views, int reference, QImage& result,
                  DeghostOutcome* outcome);

// What the detection finds, before anything is written.
struct FoundRegions
{
    int cellSize = 1;
    std::vector<ExposureCells> cells;
    ByteGrid raw;
    ByteGrid treated;
    PairGrid agreeing;
    FeatheredRegions regions;
    QVector<int> chosen; // per region (entry 0 unused)

    // Cells neither flagged nor in a region: what the predictions learn from.
    ByteGrid stillCells() const
    {
        ByteGrid still(raw.width, raw.height);
        // Without a short-circuit, so that the loop vectorises.
        const std::uint8_t* flagged = raw.cells.data();
        const std::int32_t* label = regions.label.cells.data();
        std::uint8_t* out = still.cells.data();
        for (size_t c = 0; c < still.cells.size(); ++c)
            out[c] = std::uint8_t((flagged[c] == 0) & (label[c] == 0));
        return still;
    }

    void describe(DeghostOutcome* outcome, qint64 written, const QImage& mask, int width, int height) const
    {
        if (!outcome)
            return;
        outcome->regions = regions.count;
        outcome->fraction = double(written) / (double(width) * double(height));
        outcome->motionMask = mask;
        outcome->regionExposures = chosen.mid(1);
    }
};

// Finds the regions of `result` and the fill that predicts each exposure's
// reading there; `apply` writes the regions into `result` and the mask and
// returns the pixels written (negative when memory ran out). `mending`: the
// fill mends a bracket to be fused again (RegionFill::setBrighterReadsDark).
bool treatWith(const std::vector<ExposureView>& views, int reference, QImage& result, DeghostOutcome* outcome,
               const std::function<qint64(const FoundRegions&, const RegionFill&, QImage&)>& apply,
               bool mending = false);

bool findRegions(const std::vector<ExposureView>& views, int width, int height, int reference,
                 FoundRegions& found)
{
    const int s = detectionCellSize(width, height);
    found.cellSize = s;
    if (!cellGreys(views, width, height, s, found.cells))
        return false;
    // Which pairs agree is kept in one 64-bit word per cell: a longer
    // bracket has more pairs than that, and its fill predicts every
    // exposure from the shown one instead (nothing grows either, since
    // growing asks every pair).
    const int n = int(views.size());
    const bool pairsFit = n * (n - 1) / 2 <= 64;
    MotionSeeds seeds;
    found.raw = motionCells(found.cells, s, pairsFit ? &found.agreeing : nullptr, pairsFit ? &seeds : nullptr);
    const int minCells = minimumRegionCells(found.raw);
    const bool seeded = std::any_of(seeds.exposure.cells.begin(), seeds.exposure.cells.end(),
                                    [](std::uint8_t k) { return k != 0; });
    if (seeded) {
        const ByteGrid things = growThings(seeds, cleanMotion(found.raw, minCells, 0), n, found.agreeing);
        std::uint8_t* __restrict raw = found.raw.cells.data();
        const std::uint8_t* __restrict grown = things.cells.data();
        for (size_t c = 0; c < things.cells.size(); ++c)
            raw[c] = std::uint8_t((raw[c] | grown[c]) != 0);
    }
    found.treated = cleanMotion(found.raw, minCells, kMarginCells);
    found.regions = featherRegions(found.treated, featherCells(s));
    if (found.regions.count > 0)
        found.chosen = chooseRegionExposures(found.regions, found.treated, found.cells, reference);
    return true;
}

std::vector<ExposureView> viewsOf(const QList<const QImage*>& exposures, const QVector<QPoint>& offsets,
                                  bool translated)
{
    std::vector<ExposureView> views;
    for (int k = 0; k < exposures.size(); ++k)
        views.emplace_back(exposures[k], k < offsets.size() ? offsets[k] : QPoint(0, 0), translated);
    return views;
}

// Exposures resampled through their transforms into the result's frame,
// and the columns each covers (the resampling marks the rest with alpha 0).
struct WarpedBracket
{
    QList<QImage> images;
    std::vector<RowCover> covers;
    std::vector<ExposureView> views;
};

// False when memory runs out.
bool warpBracket(const QList<const QImage*>& exposures, const BracketPlacement& placement, QSize size,
                 WarpedBracket& warped)
{
    const int n = int(exposures.size());
    warped.covers.assign(size_t(n), RowCover(size_t(size.height()), {0, 0}));
    for (int k = 0; k < n; ++k) {
        QImage image = newResultImage(size, QImage::Format_RGB32);
        if (image.isNull())
            return false;
        const QTransform transform = placement.transform(k);
        RowCover& cover = warped.covers[size_t(k)];
        korvohdr::parallelForRows(size.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                quint32* row = reinterpret_cast<quint32*>(image.scanLine(y));
                warpWordRow(*exposures[k], transform, y, 0, size.width(), row);
                // A transform maps a row onto a straight line through the
                // exposure: what it covers is one run.
                int begin = 0;
                int end = size.width();
                while (begin < end && qAlpha(row[begin]) == 0)
                    ++begin;
                while (end > begin && qAlpha(row[end - 1]) == 0)
                    --end;
                cover[size_t(y)] = {begin, end};
            }
        }, 16);
        warped.images.append(image);
    }
    for (int k = 0; k < n; ++k)
        warped.views.emplace_back(&warped.images[k], &warped.covers[size_t(k)]);
    return true;
}

} // namespace

// A fused picture's regions: each exposure whose reading the fill replaces
// there reads what the shown exposure predicts for it instead, the bracket
// so mended is fused again, and the regions (feathered) take that fusion.
// The fusion's own weights then set the place's tone and local contrast as
// they do around it, and a thing the fusion hardly showed is not taken out
// twice. `images` are what `views` read, `viewOf` views a copy of image k
// as `views` does, and `placement` places `images` for the fusion.
bool treatFused(const std::vector<ExposureView>& views, const QList<const QImage*>& images,
                const std::function<ExposureView(const QImage*, int)>& viewOf,
                const BracketPlacement& placement, int reference, QImage& result, DeghostOutcome* outcome)
{
    return treatWith(views, reference, result, outcome,
                     [&](const FoundRegions& found, const RegionFill& fill, QImage& mask) -> qint64 {
        const int n = int(views.size());
        QList<QImage> mended;
        std::vector<ExposureView> mendedViews;
        for (int k = 0; k < n; ++k) {
            mended.append(images[k]->copy());
            if (mended.back().isNull())
                return -1;
        }
        for (int k = 0; k < n; ++k)
            mendedViews.push_back(viewOf(&mended[k], k));
        mendExposures(found.regions, found.chosen, views, fill, found.cellSize, result.width(),
                      result.height(), mendedViews);
        QList<const QImage*> seen;
        for (const QImage& image : mended)
            seen.append(&image);
        QImage refused = newResultImage(result.size(), QImage::Format_RGB32);
        if (refused.isNull() || !fuseExposures(seen, placement, FusionGuide(), refused))
            return -1;
        return blendTreated(found.regions, found.cellSize, refused, result, mask);
    }, true);
}

bool removeGhosts(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                  int reference, QImage& result, DeghostOutcome* outcome, bool fused)
{
    try {
        if (!placement.resampled()) {
            const std::vector<ExposureView> views = viewsOf(exposures, placement.offsets, false);
            if (!fused)
                return treatRegions(views, reference, result, outcome);
            const QVector<QPoint> offsets = placement.offsets;
            return treatFused(views, exposures, [&offsets](const QImage* image, int k) {
                return ExposureView(image, k < offsets.size() ? offsets[k] : QPoint(0, 0), false);
            }, placement, reference, result, outcome);
        }
        WarpedBracket warped;
        if (!warpBracket(exposures, placement, result.size(), warped))
            return false;
        if (!fused)
            return treatRegions(warped.views, reference, result, outcome);
        // The mended copies are in the result's frame already; placed by
        // identity transforms, their uncovered words (0) stay uncovered.
        QList<const QImage*> images;
        for (const QImage& image : warped.images)
            images.append(&image);
        BracketPlacement inPlace = BracketPlacement::identity(int(exposures.size()));
        inPlace.transforms.fill(QTransform(), int(exposures.size()));
        return treatFused(warped.views, images, [&warped](const QImage* image, int k) {
            return ExposureView(image, &warped.covers[size_t(k)]);
        }, inPlace, reference, result, outcome);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool findGhostGuide(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                    int reference, QSize size, QImage& exclusive, DeghostOutcome* outcome)
{
    const int n = int(exposures.size());
    exclusive = QImage();
    if (n < 2 || reference < 0 || reference >= n || size.isEmpty())
        return true;
    try {
        WarpedBracket warped;
        if (placement.resampled() && !warpBracket(exposures, placement, size, warped))
            return false;
        const std::vector<ExposureView> views =
            placement.resampled() ? warped.views : viewsOf(exposures, placement.offsets, false);
        FoundRegions found;
        if (!findRegions(views, size.width(), size.height(), reference, found))
            return false;
        QImage mask = newResultImage(size, QImage::Format_Grayscale8, true);
        exclusive = newResultImage(size, QImage::Format_Grayscale8);
        if (mask.isNull() || exclusive.isNull())
            return false;
        exclusive.fill(255);
        // Where a region's alpha passes one half, only its exposure counts:
        // the fusion's own blending across scales feathers the change.
        const int s = found.cellSize;
        std::atomic<qint64> treated{0};
        korvohdr::parallelForRows(size.height(), [&](int y0, int y1) {
            qint64 count = 0;
            for (int y = y0; y < y1; ++y) {
                uchar* only = exclusive.scanLine(y);
                uchar* shown = mask.scanLine(y);
                const int cy = std::min(found.regions.label.height - 1, y / s);
                for (int x = 0; x < size.width(); ++x) {
                    const int cx = std::min(found.regions.label.width - 1, x / s);
                    const int label = found.regions.label.at(cx, cy);
                    const float alpha = found.regions.alpha.at(cx, cy);
                    if (!label || !(alpha > 0.0f))
                        continue;
                    shown[x] = uchar(std::max(1, int(alpha * 255.0f + 0.5f)));
                    ++count;
                    if (alpha >= 0.5f)
                        only[x] = uchar(found.chosen[label]);
                }
            }
            treated += count;
        }, 16);
        if (found.regions.count == 0)
            exclusive = QImage();
        if (outcome) {
            outcome->regions = found.regions.count;
            outcome->fraction = double(treated.load()) / (double(size.width()) * double(size.height()));
            outcome->motionMask = mask;
            outcome->regionExposures = found.chosen.mid(1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool removeGhosts(const QList<const QImage*>& exposures, const QVector<QPoint>& offsets,
                  bool translated, int reference, QImage& result, DeghostOutcome* outcome)
{
    try {
        return treatRegions(viewsOf(exposures, offsets, translated), reference, result, outcome);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

bool treatRegions(const std::vector<ExposureView>& views, int reference, QImage& result,
                  DeghostOutcome* outcome)
{
    return treatWith(views, reference, result, outcome,
                     [&](const FoundRegions& found, const RegionFill& fill, QImage& mask) -> qint64 {
        const int s = found.cellSize;
        const ToneOffsets offsets = measureToneOffsets(found.regions, found.chosen, views, fill, s, result);
        return blendRegions(found.regions, found.chosen, views, fill, &offsets, s, result, mask);
    });
}

bool treatWith(const std::vector<ExposureView>& views, int reference, QImage& result, DeghostOutcome* outcome,
               const std::function<qint64(const FoundRegions&, const RegionFill&, QImage&)>& apply,
               bool mending)
{
    const int n = int(views.size());
    const int width = result.width();
    const int height = result.height();
    if (n < 2 || reference < 0 || reference >= n || width == 0 || height == 0)
        return true;
    FoundRegions found;
    if (!findRegions(views, width, height, reference, found))
        return false;
    QImage mask = newResultImage(QSize(width, height), QImage::Format_Grayscale8, true);
    if (mask.isNull())
        return false;
    qint64 written = 0;
    if (found.regions.count > 0) {
        const int s = found.cellSize;
        const PixelPredictions predictions(views, found.stillCells(), s, width, height);
        RegionFill fill(predictions, found.agreeing, n);
        fill.setBrighterReadsDark(mending);
        fill.setShoulderLeans(mending);
        const PredictionOffsets local(found.regions, found.chosen, views, predictions, fill, s, width, height);
        fill.setOffsets(&local);
        written = apply(found, fill, mask);
        if (written < 0)
            return false;
    }
    found.describe(outcome, written, mask, width, height);
    return true;
}

} // namespace
