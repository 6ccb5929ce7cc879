#include "core/deghost/cell_greys.h"

#include "core/align/grey_rows.h"
#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <QtCore/QtGlobal>

#include <cmath>
#include <cstdint>
#include <new>

namespace {

constexpr double kDetectionCells = 1 << 18;

} // namespace

int detectionCellSize(int width, int height)
{
    return std::max(1, int(std::lround(std::sqrt(double(width) * double(height) / kDetectionCells))));
}

bool cellGreys(const std::vector<ExposureView>& exposures, int width, int height, int cellSize,
               std::vector<ExposureCells>& cells)
{
    const int s = cellSize;
    const int gw = (width + s - 1) / s;
    const int gh = (height + s - 1) / s;
    try {
        cells.assign(exposures.size(), ExposureCells{ByteGrid(gw, gh), ByteGrid(gw, gh)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool avx2 = korvohdr::cpuHasAvx2();
    korvohdr::parallelForRows(gh, [&](int cy0, int cy1) {
        std::vector<uchar> grey(static_cast<size_t>(width));
        // Grey summed down the rows of one cell row, column by column: a
        // straight vector add per row, and one short sum per cell at the end.
        std::vector<std::uint32_t> columnSums(static_cast<size_t>(width));
        for (size_t k = 0; k < exposures.size(); ++k) {
            for (int cy = cy0; cy < cy1; ++cy) {
                const int y0 = cy * s;
                const int y1 = std::min(height, y0 + s);
                std::fill(columnSums.begin(), columnSums.end(), 0u);
                // The covered columns are the same on every row of the exposure.
                bool rowsCovered = true;
                int begin = 0;
                int end = 0;
                for (int y = y0; y < y1; ++y) {
                    const CoveredRow r = exposures[k].row(y);
                    if (r.words == nullptr) {
                        rowsCovered = false;
                        break;
                    }
                    begin = r.begin;
                    end = r.end;
                    uchar* g = grey.data() + r.begin;
                    greyRow(r.words + (r.begin - r.shiftX), r.end - r.begin, g, avx2);
                    std::uint32_t* sums = columnSums.data() + r.begin;
                    for (int i = 0, count = r.end - r.begin; i < count; ++i)
                        sums[i] += g[i];
                }
                uchar* greyOut = cells[k].grey.row(cy);
                uchar* coveredOut = cells[k].covered.row(cy);
                const std::uint32_t rows = std::uint32_t(y1 - y0);
                for (int cx = 0; cx < gw; ++cx) {
                    const int x0 = cx * s;
                    const int x1 = std::min(width, x0 + s);
                    const bool whole = rowsCovered && x0 >= begin && x1 <= end;
                    coveredOut[cx] = whole ? 1 : 0;
                    if (!whole) {
                        greyOut[cx] = 0;
                        continue;
                    }
                    std::uint32_t sum = 0;
                    for (int x = x0; x < x1; ++x)
                        sum += columnSums[size_t(x)];
                    const std::uint32_t count = rows * std::uint32_t(x1 - x0);
                    greyOut[cx] = uchar((sum + count / 2) / count);
                }
            }
        }
    }, 4);
    return true;
}
