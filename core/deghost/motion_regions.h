#ifndef KORVOHDR_MOTION_REGIONS_H
#define KORVOHDR_MOTION_REGIONS_H

#include "core/deghost/cell_grid.h"

#include <vector>

// The raw motion cells made into regions that can be treated: specks (thinner
// than three cells) dropped, gaps and holes closed, regions smaller than
// `minCells` dropped, then grown by `margin` cells, since the bitmaps miss the
// soft rim of a moving thing. 1 marks the cells to treat fully.
ByteGrid cleanMotion(const ByteGrid& raw, int minCells, int margin);

// The cells set in `raw` without its specks and lines thinner than three
// cells, as cleanMotion drops them.
ByteGrid openMotion(const ByteGrid& raw);

// The cells within `radius` cells of a set cell of `raw` (a square), 1, else
// 0; nothing is set beyond the border.
ByteGrid dilateMotion(const ByteGrid& raw, int radius);

// The cells set in `raw` with the gaps between them and their holes closed,
// as cleanMotion closes them.
ByteGrid closeMotion(const ByteGrid& raw);

// The feather around the treated cells: alpha 1 on them, falling to 0 over
// `feather` cells outside (a smooth ramp over the chamfer distance), and the
// connected regions (8-neighbours) of the cells with alpha > 0, numbered from
// 1 (0 outside every region). Regions whose feathers touch are one region, so
// that no pixel is shared between two.
struct FeatheredRegions
{
    AlphaGrid alpha;
    LabelGrid label;
    int count = 0;
};

FeatheredRegions featherRegions(const ByteGrid& treated, int feather);

// The cells (inclusive) that bound every labelled cell; right < 0 when none is.
struct CellBox
{
    int left = 0, top = 0, right = -1, bottom = -1;
};
CellBox labelledCells(const LabelGrid& label);
// The cells (inclusive) that bound every set cell of a grid.
CellBox setCells(const ByteGrid& grid);

// Per cell row, its first and its last labelled column (the grid's width and
// -1 in a row that holds none).
struct LabelledColumns
{
    int width = 0;
    std::vector<int> first, last;
};
LabelledColumns labelledColumns(const LabelGrid& label);
// The box around the rows' labelled columns.
CellBox labelledCells(const LabelledColumns& columns);

#endif // KORVOHDR_MOTION_REGIONS_H
