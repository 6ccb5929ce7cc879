#ifndef KORVOHDR_CELL_GRID_H
#define KORVOHDR_CELL_GRID_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A small raster over the detection cells (one value per cell, row by row).
template <typename T>
struct CellGrid
{
    int width = 0;
    int height = 0;
    std::vector<T> cells;

    CellGrid() = default;
    CellGrid(int w, int h, T fill = T()) : width(w), height(h), cells(size_t(w) * size_t(h), fill) {}

    T* row(int y) { return cells.data() + size_t(y) * size_t(width); }
    const T* row(int y) const { return cells.data() + size_t(y) * size_t(width); }
    T& at(int x, int y) { return cells[size_t(y) * size_t(width) + size_t(x)]; }
    const T& at(int x, int y) const { return cells[size_t(y) * size_t(width) + size_t(x)]; }
};

using ByteGrid = CellGrid<std::uint8_t>;
using LabelGrid = CellGrid<std::int32_t>;
using AlphaGrid = CellGrid<float>;

#endif // KORVOHDR_CELL_GRID_H
