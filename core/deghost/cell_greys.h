#ifndef KORVOHDR_CELL_GREYS_H
#define KORVOHDR_CELL_GREYS_H

#include "core/deghost/cell_grid.h"
#include "core/deghost/exposure_view.h"

#include <vector>

// Motion is looked for on cells of s x s pixels rather than on pixels: the
// box mean calms the noise of dark frames, and a picture of any size gives
// about a quarter of a megapixel of cells, so the later steps cost little
// (smaller pictures get cells of up to six pixels, so their cell work shrinks
// with them).
int detectionCellSize(int width, int height);

// Each exposure's grey, (11 R + 16 G + 5 B) >> 5 as the alignment computes
// it, averaged over every cell of the result's frame; `covered` is 0 where
// the exposure does not reach every pixel of the cell (its grey is then 0).
struct ExposureCells
{
    ByteGrid grey;
    ByteGrid covered;
    // Red, green and blue averaged alike: a thing of another colour but the
    // same grey (a blue sky over a sunlit wall) differs there.
    ByteGrid channel[3];
};

// False when memory runs out.
bool cellGreys(const std::vector<ExposureView>& exposures, int width, int height, int cellSize,
               std::vector<ExposureCells>& cells);

#endif // KORVOHDR_CELL_GREYS_H
