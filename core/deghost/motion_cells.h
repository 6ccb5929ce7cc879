#ifndef KORVOHDR_MOTION_CELLS_H
#define KORVOHDR_MOTION_CELLS_H

#include "core/deghost/cell_greys.h"

#include <cstdint>
#include <utility>

// Grey levels below which a cell is too dark to say what is there (noise
// decides), and above which it is clipped: it then only bounds the scene.
constexpr int kDeghostDarkFloor = 16;
constexpr int kDeghostClipCeiling = 239;

// The cells where one exposure shows something the others do not (1).
//
// Each exposure's greys are first averaged over 3 x 3 cells, so that a
// residual shift of a pixel at an edge, or a texture's grain, weighs little.
// For every pair of exposures the scene itself says how one predicts the
// other: the median grey of exposure j over the cells where exposure i shows
// each grey (a monotone mapping, whatever the camera's tone curve), and how
// far still cells stray from it at that grey (its noise, hue and vignetting
// all included). A pair disagrees at a cell when the prediction misses what
// the other shows by more than that; a clipped or too dark reading only
// bounds the scene, and disagrees only when the prediction lies clearly on
// its other side. Every exposure is compared with every other, so a thing
// that only one exposure shows is found also where its neighbours are dark
// or clipped. A cell moved where some exposure disagrees with more of the
// exposures that can tell than agree with it, or where the percentiles of
// the exposures say so (motion_ranks.h).
// Which pairs of exposures agree at each cell: bit pairBit(i, j, n) is set
// where the prediction found exposures i and j alike (empty where no
// prediction was made: pictures of cells below two pixels).
using PairGrid = CellGrid<std::uint64_t>;

// The bit of the pair i, j (i != j) among n exposures.
inline int pairBit(int i, int j, int n)
{
    if (i > j)
        std::swap(i, j);
    return i * (2 * n - i - 1) / 2 + (j - i - 1);
}

// Where the predictions singled an exposure out over a patch of cells
// (`exposure`: k + 1 there, else 0), and per cell the exposures that
// disagree with any other exposure (`apart`: bit k); empty where no
// prediction was made.
struct MotionSeeds
{
    ByteGrid exposure;
    CellGrid<std::uint16_t> apart;
};

// `cellSize` is the side of a cell in pixels. `agreeing`, when given, gets
// the pairs that agree per cell (every pair is then compared), and `seeds`
// what thing_growth.h grows.
ByteGrid motionCells(const std::vector<ExposureCells>& exposures, int cellSize,
                     PairGrid* agreeing = nullptr, MotionSeeds* seeds = nullptr);

#endif // KORVOHDR_MOTION_CELLS_H
