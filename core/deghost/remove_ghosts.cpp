#include "core/deghost/deghost.h"

#include "core/common/parallel_rows.h"
#include "core/common/result_memory.h"
#include "core/deghost/cell_greys.h"
#include "core/deghost/motion_cells.h"
#include "core/deghost/motion_regions.h"
#include "core/deghost/region_blend.h"
#include "core/deghost/tone_curve.h"
#include "core/deghost/tone_offset.h"

#include <cstdlib>
#include <new>

namespace {

// Region sizes in cells. A region must be larger than a speck of noise that
// survived the cleaning; it is grown a little past the bitmaps' edge and
// feathered over about six pixels (at least two cells).
int minimumRegionCells(const ByteGrid& grid)
{
    return std::max(16, int(grid.cells.size() / 16384));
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

bool removeGhosts(const QList<const QImage*>& exposures, const QVector<QPoint>& offsets,
                  bool translated, int reference, QImage& result, DeghostOutcome* outcome)
{
    const int n = int(exposures.size());
    const int width = result.width();
    const int height = result.height();
    if (n < 2 || reference < 0 || reference >= n || width == 0 || height == 0)
        return true;
    try {
        std::vector<ExposureView> views;
        for (int k = 0; k < n; ++k)
            views.emplace_back(exposures[k], k < offsets.size() ? offsets[k] : QPoint(0, 0),
                               translated);
        const int s = detectionCellSize(width, height);
        std::vector<ExposureCells> cells;
        if (!cellGreys(views, width, height, s, cells))
            return false;
        const ByteGrid raw = motionCells(cells, s);
        const ByteGrid treated = cleanMotion(raw, minimumRegionCells(raw), kMarginCells);
        const FeatheredRegions regions = featherRegions(treated, featherCells(s));
        QImage mask = newResultImage(QSize(width, height), QImage::Format_Grayscale8, true);
        if (mask.isNull())
            return false;
        qint64 written = 0;
        QVector<int> chosen;
        if (regions.count > 0) {
            chosen = chooseRegionExposures(regions, treated, cells, reference);
            ByteGrid still(raw.width, raw.height);
            for (size_t c = 0; c < still.cells.size(); ++c)
                still.cells[c] = !raw.cells[c] && regions.label.cells[c] == 0;
            QVector<ToneCurve> curves(n);
            ToneCurve* curve = curves.data();
            korvohdr::parallelForEach(n, [&](int k) {
                curve[k] = measureToneCurve(views[size_t(k)], result, still, s);
            });
            const ToneOffsets offsets = measureToneOffsets(regions, chosen, views, curves, s, result);
            written = blendRegions(regions, chosen, views, curves, s, result, mask, &offsets);
        }
        if (outcome) {
            outcome->regions = regions.count;
            outcome->fraction = double(written) / (double(width) * double(height));
            outcome->motionMask = mask;
            outcome->regionExposures = chosen.mid(1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
