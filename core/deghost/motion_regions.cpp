#include "core/deghost/motion_regions.h"

#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// The row loops of morphByWindow, written once and compiled for the
// baseline and for AVX2 (each as a function of its own: the restricted
// parameters are what let the compiler vectorise).
#define KORVOHDR_ROW_LOOPS(SUFFIX, TARGET)                                                                      \
    /* Whether each cell of `src` is `hit` (1: set, 0: clear), as 0 or 1. */                                   \
    TARGET void matchRow##SUFFIX(const std::uint8_t* __restrict src, int w, std::uint8_t hit,                   \
                                 std::uint8_t* __restrict out)                                                  \
    {                                                                                                           \
        for (int x = 0; x < w; ++x)                                                                             \
            out[x] = std::uint8_t((src[x] != 0) == (hit != 0));                                                 \
    }                                                                                                           \
    /* `any` ORs in `from` (the same length). */                                                               \
    TARGET void orRow##SUFFIX(const std::uint8_t* __restrict from, int w, std::uint8_t* __restrict any)         \
    {                                                                                                           \
        for (int x = 0; x < w; ++x)                                                                             \
            any[x] = std::uint8_t(any[x] | from[x]);                                                            \
    }                                                                                                           \
    /* Rows: `any` ORs in whether each cell of `src` is `hit`. */                                              \
    TARGET void orMatches##SUFFIX(const std::uint8_t* __restrict src, int w, std::uint8_t hit,                  \
                                  std::uint8_t* __restrict any)                                                 \
    {                                                                                                           \
        for (int x = 0; x < w; ++x)                                                                             \
            any[x] = std::uint8_t(any[x] | std::uint8_t((src[x] != 0) == (hit != 0)));                         \
    }                                                                                                           \
    TARGET void nearToValue##SUFFIX(const std::uint8_t* __restrict any, int w, std::uint8_t hit,                \
                                    std::uint8_t* __restrict dst)                                               \
    {                                                                                                           \
        for (int x = 0; x < w; ++x)                                                                             \
            dst[x] = any[x] ? hit : std::uint8_t(1 - hit);                                                      \
    }

KORVOHDR_ROW_LOOPS(Baseline, )
#if KORVOHDR_X86_DISPATCH
KORVOHDR_ROW_LOOPS(Avx2, KORVOHDR_TARGET_AVX2)
#endif
#undef KORVOHDR_ROW_LOOPS

struct RowLoops
{
    void (*matchRow)(const std::uint8_t*, int, std::uint8_t, std::uint8_t*);
    void (*orRow)(const std::uint8_t*, int, std::uint8_t*);
    void (*orMatches)(const std::uint8_t*, int, std::uint8_t, std::uint8_t*);
    void (*nearToValue)(const std::uint8_t*, int, std::uint8_t, std::uint8_t*);
};

RowLoops rowLoops()
{
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2())
        return {matchRowAvx2, orRowAvx2, orMatchesAvx2, nearToValueAvx2};
#endif
    return {matchRowBaseline, orRowBaseline, orMatchesBaseline, nearToValueBaseline};
}

#if KORVOHDR_X86_DISPATCH
// A row of morphByWindow's passes in one loop, 32 cells a step: each cell
// `hit` where any of `count` rows reads `hit` at it (`rows`: the column
// pass), or where any of `count` shifts of a row of 0-or-1 matches holds one
// (`padded`, the row pass); else 1 - hit. The row's last cells are the last
// 32 again (written the same). False, with nothing written, for rows
// narrower than 32 cells.
KORVOHDR_TARGET_AVX2 bool windowRowAvx2(const std::uint8_t* const* rows, const std::uint8_t* padded, int count,
                                        int w, std::uint8_t hit, std::uint8_t* dst)
{
    if (w < 32)
        return false;
    const __m256i hitBytes = _mm256_set1_epi8(char(hit));
    const __m256i missBytes = _mm256_set1_epi8(char(1 - hit));
    const __m256i zero = _mm256_setzero_si256();
    for (int x = 0;; x += 32) {
        const int at = std::min(x, w - 32);
        __m256i any = zero;
        if (rows) {
            for (int v = 0; v < count; ++v)
                any = _mm256_or_si256(any, _mm256_cmpeq_epi8(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[v] + at)), hitBytes));
        } else {
            for (int k = 0; k < count; ++k)
                any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(padded + at + k)));
            any = _mm256_xor_si256(_mm256_cmpeq_epi8(any, zero), _mm256_set1_epi8(-1));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), _mm256_blendv_epi8(missBytes, hitBytes, any));
        if (at == w - 32)
            return true;
    }
}
#endif

// morph() for a small radius: each cell looks at the few around it, which
// costs less than walking distances both ways.
constexpr int kLargestWindowRadius = 3;

ByteGrid morphByWindow(const ByteGrid& in, int radius, std::uint8_t hit)
{
    const int w = in.width;
    const int h = in.height;
    const RowLoops loops = rowLoops();
#if KORVOHDR_X86_DISPATCH
    const bool avx2 = korvohdr::cpuHasAvx2();
#endif
    // The row pass: every row written before the column pass reads it, so
    // not cleared first.
    const std::unique_ptr<std::uint8_t[]> acrossCells(new std::uint8_t[size_t(w) * size_t(h)]);
    const auto acrossRow = [&](int y) { return acrossCells.get() + size_t(y) * size_t(w); };
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        // The row's matches between `radius` clear bytes each side (beyond
        // the border nothing is `hit`), ORed at each shift of the window.
        std::vector<std::uint8_t> padded(static_cast<size_t>(w) + 2 * size_t(radius), 0);
        std::vector<std::uint8_t> any(static_cast<size_t>(w));
        for (int y = y0; y < y1; ++y) {
            loops.matchRow(in.row(y), w, hit, padded.data() + radius);
#if KORVOHDR_X86_DISPATCH
            if (avx2 && windowRowAvx2(nullptr, padded.data(), 2 * radius + 1, w, hit, acrossRow(y)))
                continue;
#endif
            std::fill(any.begin(), any.end(), std::uint8_t(0));
            for (int k = 0; k <= 2 * radius; ++k)
                loops.orRow(padded.data() + k, w, any.data());
            loops.nearToValue(any.data(), w, hit, acrossRow(y));
        }
    }, 16);
    // Every row written whole, as the row pass's are.
    ByteGrid out(w, h, UnsetCells());
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        std::vector<std::uint8_t> any(static_cast<size_t>(w));
        for (int y = y0; y < y1; ++y) {
#if KORVOHDR_X86_DISPATCH
            if (avx2) {
                const std::uint8_t* rows[2 * kLargestWindowRadius + 1];
                int count = 0;
                for (int v = std::max(0, y - radius); v <= std::min(h - 1, y + radius); ++v)
                    rows[count++] = acrossRow(v);
                if (windowRowAvx2(rows, nullptr, count, w, hit, out.row(y)))
                    continue;
            }
#endif
            std::fill(any.begin(), any.end(), std::uint8_t(0));
            for (int v = std::max(0, y - radius); v <= std::min(h - 1, y + radius); ++v)
                loops.orMatches(acrossRow(v), w, hit, any.data());
            loops.nearToValue(any.data(), w, hit, out.row(y));
        }
    }, 16);
    return out;
}

// Square erosion or dilation by `radius` cells, as a horizontal then a
// vertical pass. Beyond the border the grid counts as set for an erosion and
// as clear for a dilation, so that neither grows nor eats from the edge.
ByteGrid morph(const ByteGrid& in, int radius, bool dilate)
{
    if (radius <= 0)
        return in;
    const int w = in.width;
    const int h = in.height;
    const std::uint8_t hit = dilate ? 1 : 0;
    if (radius <= kLargestWindowRadius)
        return morphByWindow(in, radius, hit);
    // Both passes write every cell: neither grid cleared first.
    ByteGrid across(w, h, UnsetCells());
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        std::vector<int> left(static_cast<size_t>(w));
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* src = in.row(y);
            std::uint8_t* dst = across.row(y);
            // Distance to the last cell of value `hit`, walking each way.
            int last = -(1 << 30);
            for (int x = 0; x < w; ++x) {
                if ((src[x] != 0) == (hit != 0))
                    last = x;
                left[size_t(x)] = x - last;
            }
            last = 1 << 30;
            for (int x = w - 1; x >= 0; --x) {
                if ((src[x] != 0) == (hit != 0))
                    last = x;
                const bool near = left[size_t(x)] <= radius || last - x <= radius;
                dst[x] = near ? hit : std::uint8_t(1 - hit);
            }
        }
    }, 16);
    // The vertical pass in bands of columns, each walking down then up.
    ByteGrid out(w, h, UnsetCells());
    korvohdr::parallelForRows(w, [&](int x0, int x1) {
        const size_t bandWidth = size_t(x1 - x0);
        std::vector<int> last(bandWidth, -(1 << 30));
        std::vector<int> up(bandWidth * size_t(h));
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = across.row(y);
            int* upRow = up.data() + size_t(y) * bandWidth;
            for (int x = x0; x < x1; ++x) {
                if ((src[x] != 0) == (hit != 0))
                    last[size_t(x - x0)] = y;
                upRow[x - x0] = y - last[size_t(x - x0)];
            }
        }
        std::fill(last.begin(), last.end(), 1 << 30);
        for (int y = h - 1; y >= 0; --y) {
            const std::uint8_t* src = across.row(y);
            const int* upRow = up.data() + size_t(y) * bandWidth;
            std::uint8_t* dst = out.row(y);
            for (int x = x0; x < x1; ++x) {
                if ((src[x] != 0) == (hit != 0))
                    last[size_t(x - x0)] = y;
                const bool near = upRow[x - x0] <= radius || last[size_t(x - x0)] - y <= radius;
                dst[x] = near ? hit : std::uint8_t(1 - hit);
            }
        }
    }, 64);
    return out;
}

// Connected components of the set cells (8-neighbours), numbered from 1;
// returns their count and fills `areas` (index 0 unused). With `clearCells`
// false the clear cells' labels are left unset, for a caller that reads the
// set cells' alone.
int labelComponents(const ByteGrid& set, LabelGrid& labels, std::vector<std::int64_t>& areas, bool clearCells)
{
    const int w = set.width;
    const int h = set.height;
    labels = clearCells ? LabelGrid(w, h, 0) : LabelGrid(w, h, UnsetCells());
    // The set cells no flood has reached yet: a byte a cell, so that the
    // labels are never read.
    ByteGrid open = set;
    std::uint8_t* const openCells = open.cells.data();
    std::int32_t* const labelCells = labels.cells.data();
    areas.assign(1, 0);
    std::vector<int> stack;
    int count = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = open.row(y);
        for (int x = 0; x < w; ++x) {
            // Most of the grid is clear: eight clear cells passed a step.
            std::uint64_t eight;
            while (x + 8 <= w && (std::memcpy(&eight, row + x, sizeof eight), eight == 0))
                x += 8;
            if (x >= w)
                break;
            if (!row[x])
                continue;
            ++count;
            areas.push_back(0);
            labels.at(x, y) = count;
            openCells[size_t(y) * size_t(w) + size_t(x)] = 0;
            stack.push_back(y * w + x);
            while (!stack.empty()) {
                const int c = stack.back();
                stack.pop_back();
                ++areas.back();
                const int cx = c % w;
                const int cy = c / w;
                const int u0 = std::max(0, cx - 1);
                const int u1 = std::min(w - 1, cx + 1);
                for (int v = std::max(0, cy - 1); v <= std::min(h - 1, cy + 1); ++v)
                    for (int i = v * w + u0; i <= v * w + u1; ++i)
                        if (openCells[i]) {
                            openCells[i] = 0;
                            labelCells[i] = count;
                            stack.push_back(i);
                        }
            }
        }
    }
    return count;
}

// The first set byte of a row (`width` when none is) and the last (one is
// set), passing eight clear bytes a step.
int firstSet(const std::uint8_t* row, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + x, sizeof word);
        if (word)
            break;
    }
    while (x < width && !row[x])
        ++x;
    return x;
}

int lastSet(const std::uint8_t* row, int width)
{
    int end = width;
    for (; end >= 8; end -= 8) {
        std::uint64_t word;
        std::memcpy(&word, row + end - 8, sizeof word);
        if (word)
            break;
    }
    int last = end - 1;
    while (!row[last])
        --last;
    return last;
}

} // namespace

CellBox setCells(const ByteGrid& grid)
{
    CellBox box{grid.width, grid.height, -1, -1};
    for (int y = 0; y < grid.height; ++y) {
        const std::uint8_t* row = grid.row(y);
        const int first = firstSet(row, grid.width);
        if (first == grid.width)
            continue;
        const int last = lastSet(row, grid.width);
        box.left = std::min(box.left, first);
        box.right = std::max(box.right, last);
        box.top = std::min(box.top, y);
        box.bottom = y;
    }
    return box;
}

namespace {

// Clears the cells that the border can reach through clear cells
// (4-neighbours): what is left clear inside a region is a hole, and is set.
void fillHoles(ByteGrid& mask)
{
    // A clear cell outside the box around the set cells reaches the border
    // along its row or column, so only the box and a ring of one cell around
    // it (clamped to the grid) are walked, from that ring as the border.
    const CellBox box = setCells(mask);
    const int left = box.left;
    const int right = box.right;
    const int top = box.top;
    const int bottom = box.bottom;
    if (right < 0)
        return;
    const int x0 = std::max(0, left - 1);
    const int y0 = std::max(0, top - 1);
    const int w = std::min(mask.width - 1, right + 1) - x0 + 1;
    const int h = std::min(mask.height - 1, bottom + 1) - y0 + 1;
    auto cell = [&](int x, int y) -> std::uint8_t& { return mask.at(x0 + x, y0 + y); };
    ByteGrid outside(w, h);
    // A run at a time: a seed's clear run along its row is marked whole,
    // and each clear stretch just above and below it seeded once.
    const auto open = [&](int x, int y) { return !cell(x, y) && !outside.at(x, y); };
    std::vector<int> stack;
    auto seed = [&](int x, int y) {
        if (open(x, y))
            stack.push_back(y * w + x);
    };
    for (int x = 0; x < w; ++x) {
        seed(x, 0);
        seed(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        seed(0, y);
        seed(w - 1, y);
    }
    // Row pointers into the box, asked once per run rather than per cell.
    const auto cellRow = [&](int y) { return mask.row(y0 + y) + x0; };
    while (!stack.empty()) {
        const int c = stack.back();
        stack.pop_back();
        const int x = c % w;
        const int y = c / w;
        const std::uint8_t* set = cellRow(y);
        std::uint8_t* out = outside.row(y);
        if (set[x] || out[x])
            continue;
        int first = x;
        while (first > 0 && !set[first - 1] && !out[first - 1])
            --first;
        int last = x;
        while (last + 1 < w && !set[last + 1] && !out[last + 1])
            ++last;
        std::fill(out + first, out + last + 1, std::uint8_t(1));
        for (const int v : {y - 1, y + 1}) {
            if (v < 0 || v >= h)
                continue;
            const std::uint8_t* setV = cellRow(v);
            const std::uint8_t* outV = outside.row(v);
            bool inStretch = false;
            for (int u = first; u <= last; ++u) {
                const bool clear = !setV[u] && !outV[u];
                if (clear && !inStretch)
                    stack.push_back(v * w + u);
                inStretch = clear;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = &cell(0, y);
        const std::uint8_t* out = outside.row(y);
        for (int x = 0; x < w; ++x)
            row[x] = out[x] ? row[x] : std::uint8_t(1);
    }
}

} // namespace

ByteGrid dilateMotion(const ByteGrid& raw, int radius)
{
    return morph(raw, radius, true);
}

ByteGrid openMotion(const ByteGrid& raw)
{
    return morph(morph(raw, 1, false), 1, true);
}

ByteGrid closeMotion(const ByteGrid& raw)
{
    ByteGrid mask = morph(morph(raw, 2, true), 2, false);
    fillHoles(mask);
    return mask;
}

ByteGrid cleanMotion(const ByteGrid& raw, int minCells, int margin)
{
    // Specks out (an opening by one cell), then gaps closed (a closing by
    // two): the opening's dilation and the closing's are one by three (a
    // square grown by one, then by two, within the grid).
    ByteGrid mask = morph(morph(morph(raw, 1, false), 3, true), 2, false);
    fillHoles(mask);
    LabelGrid labels;
    std::vector<std::int64_t> areas;
    labelComponents(mask, labels, areas, false);
    // The labelled cells are the set ones: clear cells stay clear, passed
    // eight at a time.
    const size_t cells = mask.cells.size();
    for (size_t i = 0; i < cells; ++i) {
        std::uint64_t eight;
        if (i + 8 <= cells && (std::memcpy(&eight, mask.cells.data() + i, sizeof eight), eight == 0)) {
            i += 7;
            continue;
        }
        // A clear cell's label is unset: never read.
        mask.cells[i] = mask.cells[i] != 0 && areas[size_t(labels.cells[i])] >= minCells;
    }
    return morph(mask, margin, true);
}

FeatheredRegions featherRegions(const ByteGrid& treated, int feather)
{
    const int w = treated.width;
    const int h = treated.height;
    FeatheredRegions regions;
    regions.alpha = AlphaGrid(w, h, 0.0f);
    ByteGrid support(w, h);
    // Chamfer distance to the nearest treated cell, 3 along an axis and 4 on
    // a diagonal (so 3 a cell), in two passes. Every step adds at least 3
    // and moves at most a cell, so the feather ends within `feather` cells
    // of the treated ones: only their box grown by one more is walked. A
    // shortest chamfer path runs inside the box around its two ends, so the
    // distances there are those over the whole grid.
    const CellBox box = setCells(treated);
    const int left = box.left;
    const int right = box.right;
    const int top = box.top;
    const int bottom = box.bottom;
    if (right >= 0) {
        const int grow = feather + 1;
        const int x0 = std::max(0, left - grow);
        const int y0 = std::max(0, top - grow);
        const int bw = std::min(w - 1, right + grow) - x0 + 1;
        const int bh = std::min(h - 1, bottom + grow) - y0 + 1;
        constexpr int kFar = 1 << 28;
        // A border of far cells all round (a step from one stays far), so
        // that no step asks whether its neighbour exists. The minimum over
        // the neighbours is the same in any order: each pass takes the row
        // before (or after) it first, in a loop that vectorises, then the
        // row's own cells one by one.
        const int pw = bw + 2;
        std::vector<int> padded(size_t(pw) * size_t(bh + 2), kFar);
        const auto at = [&](int x, int y) -> int* { return padded.data() + size_t(y + 1) * size_t(pw) + size_t(x + 1); };
        for (int y = 0; y < bh; ++y) {
            const std::uint8_t* in = treated.row(y0 + y) + x0;
            int* out = at(0, y);
            for (int x = 0; x < bw; ++x)
                out[x] = in[x] ? 0 : kFar;
        }
        for (int y = 0; y < bh; ++y) {
            int* __restrict row = at(0, y);
            const int* __restrict above = at(0, y - 1);
            for (int x = 0; x < bw; ++x)
                row[x] = std::min({row[x], above[x - 1] + 4, above[x] + 3, above[x + 1] + 4});
            for (int x = 0; x < bw; ++x)
                row[x] = std::min(row[x], row[x - 1] + 3);
        }
        for (int y = bh - 1; y >= 0; --y) {
            int* __restrict row = at(0, y);
            const int* __restrict below = at(0, y + 1);
            for (int x = 0; x < bw; ++x)
                row[x] = std::min({row[x], below[x + 1] + 4, below[x] + 3, below[x - 1] + 4});
            for (int x = bw - 1; x >= 0; --x)
                row[x] = std::min(row[x], row[x + 1] + 3);
        }
        const float span = float(3 * (feather + 1));
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const int distance = *at(x, y);
                float& alpha = regions.alpha.at(x0 + x, y0 + y);
                if (distance == 0) {
                    alpha = 1.0f;
                } else if (distance < 3 * (feather + 1)) {
                    const float a = 1.0f - float(distance) / span;
                    alpha = a * a * (3.0f - 2.0f * a); // no kink where the ramp starts or ends
                }
                support.at(x0 + x, y0 + y) = alpha > 0.0f;
            }
    }
    std::vector<std::int64_t> areas;
    regions.count = labelComponents(support, regions.label, areas, true);
    return regions;
}

LabelledColumns labelledColumns(const LabelGrid& label)
{
    LabelledColumns columns{label.width, std::vector<int>(size_t(label.height), label.width),
                            std::vector<int>(size_t(label.height), -1)};
    for (int cy = 0; cy < label.height; ++cy) {
        // Most rows hold no label: each row ORed whole first (a loop that
        // vectorises), its ends looked for only where it holds one.
        const std::int32_t* row = label.row(cy);
        std::int32_t any = 0;
        for (int cx = 0; cx < label.width; ++cx)
            any |= row[cx];
        if (!any)
            continue;
        int first = 0;
        while (!row[first])
            ++first;
        int last = label.width - 1;
        while (!row[last])
            --last;
        columns.first[size_t(cy)] = first;
        columns.last[size_t(cy)] = last;
    }
    return columns;
}

CellBox labelledCells(const LabelGrid& label)
{
    return labelledCells(labelledColumns(label));
}

CellBox labelledCells(const LabelledColumns& columns)
{
    const int height = int(columns.last.size());
    CellBox box{columns.width, height, -1, -1};
    for (int cy = 0; cy < height; ++cy) {
        if (columns.last[size_t(cy)] < 0)
            continue;
        box.left = std::min(box.left, columns.first[size_t(cy)]);
        box.right = std::max(box.right, columns.last[size_t(cy)]);
        box.top = std::min(box.top, cy);
        box.bottom = std::max(box.bottom, cy);
    }
    return box;
}
