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
        std::vector<std::uint32_t> sums(static_cast<size_t>(gw));
        std::vector<uchar> whole(static_cast<size_t>(gw));
        for (size_t k = 0; k < exposures.size(); ++k) {
            for (int cy = cy0; cy < cy1; ++cy) {
                std::fill(sums.begin(), sums.end(), 0u);
                std::fill(whole.begin(), whole.end(), uchar(1));
                const int y0 = cy * s;
                const int y1 = std::min(height, y0 + s);
                for (int y = y0; y < y1; ++y) {
                    const CoveredRow r = exposures[k].row(y);
                    if (r.words == nullptr) {
                        std::fill(whole.begin(), whole.end(), uchar(0));
                        break;
                    }
                    greyRow(r.words + (r.begin - r.shiftX), r.end - r.begin, grey.data() + r.begin,
                            avx2);
                    for (int cx = 0; cx < gw; ++cx) {
                        const int x0 = cx * s;
                        const int x1 = std::min(width, x0 + s);
                        if (x0 < r.begin || x1 > r.end) {
                            whole[size_t(cx)] = 0;
                            continue;
                        }
                        std::uint32_t sum = 0;
                        for (int x = x0; x < x1; ++x)
                            sum += grey[size_t(x)];
                        sums[size_t(cx)] += sum;
                    }
                }
                uchar* greyOut = cells[k].grey.row(cy);
                uchar* coveredOut = cells[k].covered.row(cy);
                const std::uint32_t rows = std::uint32_t(y1 - y0);
                for (int cx = 0; cx < gw; ++cx) {
                    const std::uint32_t count = rows * std::uint32_t(std::min(width, cx * s + s) - cx * s);
                    coveredOut[cx] = whole[size_t(cx)];
                    greyOut[cx] = whole[size_t(cx)] ? uchar((sums[size_t(cx)] + count / 2) / count) : 0;
                }
            }
        }
    }, 4);
    return true;
}
