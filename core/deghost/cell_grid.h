#ifndef KORVOHDR_CELL_GRID_H
#define KORVOHDR_CELL_GRID_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Leaves a value made without arguments as it was (for plain cell types, not
// written): the grids every pass writes whole before reading skip a clear.
template <typename T>
struct CellAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = CellAllocator<U>;
    };
    CellAllocator() noexcept = default;
    template <typename U>
    CellAllocator(const CellAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Asks a grid's cells unset: only for grids written whole before any read.
struct UnsetCells
{
};

// A small raster over the detection cells (one value per cell, row by row).
template <typename T>
struct CellGrid
{
    int width = 0;
    int height = 0;
    std::vector<T, CellAllocator<T>> cells;

    CellGrid() = default;
    CellGrid(int w, int h, T fill = T()) : width(w), height(h), cells(size_t(w) * size_t(h), fill) {}
    CellGrid(int w, int h, UnsetCells) : width(w), height(h), cells(size_t(w) * size_t(h)) {}

    T* row(int y) { return cells.data() + size_t(y) * size_t(width); }
    const T* row(int y) const { return cells.data() + size_t(y) * size_t(width); }
    T& at(int x, int y) { return cells[size_t(y) * size_t(width) + size_t(x)]; }
    const T& at(int x, int y) const { return cells[size_t(y) * size_t(width) + size_t(x)]; }
};

using ByteGrid = CellGrid<std::uint8_t>;
using LabelGrid = CellGrid<std::int32_t>;
using AlphaGrid = CellGrid<float>;

#endif // KORVOHDR_CELL_GRID_H
