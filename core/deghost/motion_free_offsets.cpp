#include "core/deghost/motion_free_offsets.h"

#include "core/align/bit_pyramid.h"
#include "core/align/word_gather.h"
#include "core/common/cpu_features.h"
#include "core/common/grey_image.h"
#include "core/common/half_sampling.h"
#include "core/common/mtb_search.h"

#include <QtGui/QRgb>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// The share of the differences a new pair offset must stay under.
constexpr double kClearlyFewer = 0.97;

// The rows of `motionMask` with a moved pixel, and on each the span of
// columns from its first to its last: the regions cover little of a picture.
struct MaskRows
{
    std::vector<int> begin; // per row; begin == end: nothing moved
    std::vector<int> end;
    bool any = false;
};

// The first byte of [from, to) of `row` that is not 0 (`to` when none) and
// one past the last; most rows hold no region at all.
int firstMoved(const uchar* row, int from, int to)
{
    for (; from + 8 <= to; from += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, row + from, sizeof bytes);
        if (bytes)
            break;
    }
    while (from < to && !row[from])
        ++from;
    return from;
}

int endOfMoved(const uchar* row, int from, int to)
{
    for (; to - 8 > from; to -= 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, row + to - 8, sizeof bytes);
        if (bytes)
            break;
    }
    while (to > from && !row[to - 1])
        --to;
    return to;
}

#if KORVOHDR_X86_DISPATCH
// Sixty-four bytes a step.
KORVOHDR_TARGET_AVX2 int firstMovedAvx2(const uchar* row, int width)
{
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 32));
        const __m256i any = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(any, any))
            break;
    }
    return firstMoved(row, x, width);
}

KORVOHDR_TARGET_AVX2 int endOfMovedAvx2(const uchar* row, int from, int width)
{
    int e = width;
    for (; e - 64 > from; e -= 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + e - 64));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + e - 32));
        const __m256i any = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(any, any))
            break;
    }
    return endOfMoved(row, from, e);
}
#endif

MaskRows maskRows(const QImage& motionMask)
{
    MaskRows rows;
    const int w = motionMask.width();
    rows.begin.assign(size_t(motionMask.height()), 0);
    rows.end.assign(size_t(motionMask.height()), 0);
#if KORVOHDR_X86_DISPATCH
    const bool avx2 = korvohdr::cpuHasAvx2();
#endif
    for (int y = 0; y < motionMask.height(); ++y) {
        const uchar* row = motionMask.constScanLine(y);
        int b;
        int e;
#if KORVOHDR_X86_DISPATCH
        if (avx2) {
            b = firstMovedAvx2(row, w);
            if (b == w)
                continue;
            e = endOfMovedAvx2(row, b, w);
        } else
#endif
        {
            b = firstMoved(row, 0, w);
            if (b == w)
                continue;
            e = endOfMoved(row, b, w);
        }
        rows.begin[size_t(y)] = b;
        rows.end[size_t(y)] = e;
        rows.any = true;
    }
    return rows;
}

// Exposure k's moved pixels on its rows y with y % rowStep == 0, a row's
// span at a time: visit(y, from, to, mask), the columns [from, to) of
// exposure row y holding every moved one, `mask` the mask's row they lie on
// (exposure k's pixel (x, y) at (x + offset.x, y + offset.y) of the mask).
template <typename Visit>
void eachMovedSpan(int w, int h, QPoint offset, const QImage& motionMask, const MaskRows& spans,
                   int rowStep, const Visit& visit)
{
    for (int y = std::max(0, -offset.y()); y < std::min(h, h - offset.y()); ++y) {
        if (y % rowStep)
            continue;
        const int my = y + offset.y();
        const int from = std::max(spans.begin[size_t(my)] - offset.x(), std::max(0, -offset.x()));
        const int to = std::min(spans.end[size_t(my)] - offset.x(), std::min(w, w - offset.x()));
        if (from < to)
            visit(y, from, to, motionMask.constScanLine(my) + offset.x());
    }
}

// The bit pyramid of exposure k with the moved pixels read as its threshold:
// a grey at the threshold lies inside the noise band, so those pixels count
// in no comparison, and the median of the rest is still the median (or
// `knownThreshold`, when it was found already). Empty when every pixel moved
// or memory runs out.
BitPyramid pyramidAroundMotion(const QImage& exposure, QPoint offset, const QImage& motionMask,
                               const MaskRows& spans, int levels, int knownThreshold = -1)
{
    QImage grey = greyImage(exposure);
    if (grey.isNull())
        return BitPyramid();
    const int w = grey.width();
    const int h = grey.height();
    // The median of every eighth row's kept pixels: the threshold only has
    // to split the pixels about evenly, and both placements this search
    // weighs are compared through the same bitmaps.
    std::int64_t histogram[256] = {};
    std::int64_t kept = 0;
    if (knownThreshold < 0) {
        std::uint32_t tables[4][256] = {};
        for (int y = 0; y < h; y += kGreySampleStep) {
            countGreyRow(grey.constScanLine(y), w, tables);
            kept += w;
            if ((y & 1023) < kGreySampleStep && y > 0) // a table counts at most 2^32 - 1
                flushGreyTables(tables, histogram);
        }
        flushGreyTables(tables, histogram);
    }
    auto eachMoved = [&](int rowStep, const auto& visit) {
        eachMovedSpan(w, h, offset, motionMask, spans, rowStep, [&](int y, int from, int to, const uchar* mask) {
            uchar* row = grey.scanLine(y);
            for (int x = from; x < to; ++x)
                if (mask[x])
                    visit(row[x]);
        });
    };
    int threshold = knownThreshold;
    if (threshold < 0) {
        eachMoved(kGreySampleStep, [&](uchar& g) {
            --histogram[g];
            --kept;
        });
        if (kept <= 0)
            return BitPyramid();
        threshold = thresholdFromHistogram(histogram, kept, kMtbPercentile);
    }
    // Every moved pixel's grey set to the threshold, a span at a time with
    // no branch, so that the loop vectorises.
    const uchar at = uchar(threshold);
    eachMovedSpan(w, h, offset, motionMask, spans, 1, [&](int y, int from, int to, const uchar* mask) {
        uchar* row = grey.scanLine(y);
        for (int x = from; x < to; ++x)
            row[x] = mask[x] ? at : row[x];
    });
    return buildBitPyramid(grey, threshold, kMtbNoise, levels);
}

// The threshold pyramidAroundMotion() packs exposure k at, from the
// histogram of its sampled rows that the alignment counted (`aligned`) or,
// without one, counted here from those rows alone; -1 when every sampled
// pixel moved.
int thresholdAroundMotion(const QImage& exposure, QPoint offset, const QImage& motionMask,
                          const MaskRows& spans, const AlignedExposure& aligned)
{
    const int w = exposure.width();
    const int h = exposure.height();
    const bool avx2 = korvohdr::cpuHasAvx2();
    std::vector<uchar> greys(size_t(w), 0);
    std::int64_t histogram[256] = {};
    std::int64_t kept = 0;
    if (aligned.sampled) {
        std::copy(aligned.sample.begin(), aligned.sample.end(), histogram);
        kept = std::int64_t(w) * ((h + kGreySampleStep - 1) / kGreySampleStep);
    } else {
        std::uint32_t tables[4][256] = {};
        for (int y = 0; y < h; y += kGreySampleStep) {
            greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)), w, greys.data(), avx2);
            countGreyRow(greys.data(), w, tables);
            kept += w;
            if ((y & 1023) < kGreySampleStep && y > 0) // a table counts at most 2^32 - 1
                flushGreyTables(tables, histogram);
        }
        flushGreyTables(tables, histogram);
    }
    eachMovedSpan(w, h, offset, motionMask, spans, kGreySampleStep,
                  [&](int y, int from, int to, const uchar* mask) {
                      greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)) + from,
                              to - from, greys.data(), avx2);
                      for (int x = from; x < to; ++x) {
                          if (mask[x]) {
                              --histogram[greys[size_t(x - from)]];
                              --kept;
                          }
                      }
                  });
    if (kept <= 0)
        return -1;
    return thresholdFromHistogram(histogram, kept, kMtbPercentile);
}

// The moved pixels of one pyramid level in exposure k's frame, 64 a word:
// of each row only the words from the first to the last that hold any.
struct MaskLevel
{
    int width = 0;
    int height = 0;
    int words = 0;
    std::vector<int> first; // per row; -1: nothing moved
    std::vector<int> last;
    std::vector<size_t> start; // per row: where word `first` lies in `bits`
    std::vector<std::uint64_t> bits;

    // Every row empty.
    void shape(int w, int h)
    {
        width = w;
        height = h;
        words = (w + 63) / 64;
        first.assign(size_t(h), -1);
        last.assign(size_t(h), -1);
    }
    // Room for the words of the rows' ranges as set, cleared.
    void allocate()
    {
        start.assign(size_t(height), 0);
        size_t total = 0;
        for (int y = 0; y < height; ++y) {
            start[size_t(y)] = total;
            if (first[size_t(y)] >= 0)
                total += size_t(last[size_t(y)] - first[size_t(y)] + 1);
        }
        bits.assign(total, 0);
    }
    bool empty(int y) const { return first[size_t(y)] < 0; }
    // Word i of row y, i within the row's range.
    std::uint64_t& at(int y, int i) { return bits[start[size_t(y)] + size_t(i - first[size_t(y)])]; }
    std::uint64_t at(int y, int i) const { return bits[start[size_t(y)] + size_t(i - first[size_t(y)])]; }
    // Word i of row y, 0 outside the row's range.
    std::uint64_t word(int y, int i) const
    {
        return i >= first[size_t(y)] && i <= last[size_t(y)] && first[size_t(y)] >= 0 ? at(y, i) : 0;
    }
    bool pixel(int x, int y) const { return (word(y, x >> 6) >> (x & 63)) & 1; }
};

using MaskPyramid = std::vector<MaskLevel>;

// dst(x) = src(x - shift) for the one word `i` of a row, `at(j)` its word j
// (0 outside): a word of the row the bitmap search shifts.
template <typename At>
inline std::uint64_t shiftedWord(const At& at, int shift, int i)
{
    if (shift >= 0) {
        const int q = shift >> 6;
        const int r = shift & 63;
        return r == 0 ? at(i - q) : (at(i - q) << r) | (at(i - q - 1) >> (64 - r));
    }
    const int q = (-shift) >> 6;
    const int r = (-shift) & 63;
    return r == 0 ? at(i + q) : (at(i + q) >> r) | (at(i + q + 1) << (64 - r));
}

inline int floorWord(int x)
{
    return x >= 0 ? x / 64 : -((-x + 63) / 64);
}

#if KORVOHDR_X86_DISPATCH
// The bits of row y's bytes [from, to) of the mask, 32 a step from the
// 32-byte block that holds `from`; returns where the bytes left begin.
KORVOHDR_TARGET_AVX2 int packMaskRowAvx2(const uchar* row, int from, int to, MaskLevel& frame, int y)
{
    const __m256i zero = _mm256_setzero_si256();
    int x = from & ~31;
    for (; x + 32 <= to; x += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const std::uint64_t still = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zero)));
        const std::uint64_t moved = ~still & 0xFFFFFFFFu;
        if (moved)
            frame.at(y, x >> 6) |= moved << (x & 63);
    }
    return std::max(x, from);
}
#endif

// The moved pixels of the mask, packed once in the mask's own frame.
MaskLevel maskFrame(const QImage& motionMask, const MaskRows& spans)
{
    MaskLevel frame;
    frame.shape(motionMask.width(), motionMask.height());
    for (int y = 0; y < frame.height; ++y) {
        if (spans.begin[size_t(y)] < spans.end[size_t(y)]) {
            frame.first[size_t(y)] = spans.begin[size_t(y)] >> 6;
            frame.last[size_t(y)] = (spans.end[size_t(y)] - 1) >> 6;
        }
    }
    frame.allocate();
#if KORVOHDR_X86_DISPATCH
    const bool avx2 = korvohdr::cpuHasAvx2();
#endif
    for (int y = 0; y < frame.height; ++y) {
        int from = spans.begin[size_t(y)];
        const int to = spans.end[size_t(y)];
        const uchar* row = from < to ? motionMask.constScanLine(y) : nullptr;
#if KORVOHDR_X86_DISPATCH
        if (avx2 && from < to)
            from = packMaskRowAvx2(row, from, to, frame, y);
#endif
        for (int x = from; x < to;) {
            // Eight bytes at a time: between a row's regions lie long runs of still pixels.
            if ((x & 7) == 0 && x + 8 <= to) {
                std::uint64_t bytes;
                std::memcpy(&bytes, row + x, sizeof bytes);
                if (!bytes) {
                    x += 8;
                    continue;
                }
            }
            if (row[x])
                frame.at(y, x >> 6) |= std::uint64_t(1) << (x & 63);
            ++x;
        }
    }
    return frame;
}

#if KORVOHDR_X86_DISPATCH
// The words of each row of `level` (its ranges made) picked from the row
// below that `rows` names.
KORVOHDR_TARGET_AVX2 void pickMaskRowsBmi2(const MaskLevel& below, MaskLevel& level,
                                           const std::vector<int>& rows,
                                           const std::vector<WordGather>& gathers)
{
    for (int j = 0; j < level.height; ++j) {
        if (level.empty(j))
            continue;
        const int r = rows[size_t(j)];
        for (int i = level.first[size_t(j)]; i <= level.last[size_t(j)]; ++i) {
            const WordGather& g = gathers[size_t(i)];
            std::uint64_t word = 0;
            int filled = 0;
            for (int k = 0; k < g.wordCount; ++k) {
                const std::uint64_t m = g.masks[k];
                if (filled < 64)
                    word |= _pext_u64(below.word(r, g.firstWord + k), m) << filled;
                filled += __builtin_popcountll(m);
            }
            level.at(j, i) = word;
        }
    }
}
#endif

// The moved pixels at every level of exposure k's pyramid: level 0 is the
// mask where `offset` puts the exposure; a level's pixel is picked from the
// level below as the bit planes pick it, so it is moved where the pixel it
// was picked from is.
MaskPyramid maskPyramid(const MaskLevel& frame, QPoint offset, int levels)
{
#if KORVOHDR_X86_DISPATCH
    const bool bmi2 = korvohdr::cpuHasAvx2();
#endif
    const int w = frame.width;
    const int h = frame.height;
    MaskPyramid masks(size_t(levels) + 1);
    MaskLevel& full = masks[0];
    full.shape(w, h);
    // Exposure pixel (x, y) lies at (x + offset.x, y + offset.y) of the mask.
    const int shift = -offset.x();
    const int y0 = std::max(0, -offset.y());
    const int y1 = std::min(h, h - offset.y());
    for (int y = y0; y < y1; ++y) {
        const int my = y + offset.y();
        if (frame.empty(my))
            continue;
        const int i0 = std::max(0, floorWord(frame.first[size_t(my)] * 64 + shift));
        const int i1 = std::min(full.words - 1, floorWord(frame.last[size_t(my)] * 64 + 63 + shift));
        if (i0 <= i1) {
            full.first[size_t(y)] = i0;
            full.last[size_t(y)] = i1;
        }
    }
    full.allocate();
    const std::uint64_t lastWord = (w & 63) ? (std::uint64_t(1) << (w & 63)) - 1 : ~std::uint64_t(0);
    for (int y = y0; y < y1; ++y) {
        if (full.empty(y))
            continue;
        const int my = y + offset.y();
        const auto source = [&frame, my](int j) { return frame.word(my, j); };
        for (int i = full.first[size_t(y)]; i <= full.last[size_t(y)]; ++i) {
            std::uint64_t word = shiftedWord(source, shift, i);
            if (i == full.words - 1)
                word &= lastWord;
            full.at(y, i) = word;
        }
    }
    for (int k = 1; k <= levels; ++k) {
        const MaskLevel& below = masks[size_t(k) - 1];
        const std::vector<int> columns = halfSampleIndices(below.width);
        const std::vector<int> rows = halfSampleIndices(below.height);
        MaskLevel& level = masks[size_t(k)];
        level.shape(int(columns.size()), int(rows.size()));
        // The columns of each row picked from the words the row below holds.
        std::vector<int> from(rows.size(), 0);
        std::vector<int> to(rows.size(), 0);
        for (int j = 0; j < level.height; ++j) {
            const int r = rows[size_t(j)];
            if (below.empty(r))
                continue;
            const auto begin =
                std::lower_bound(columns.begin(), columns.end(), below.first[size_t(r)] * 64);
            const auto end = std::lower_bound(begin, columns.end(), (below.last[size_t(r)] + 1) * 64);
            from[size_t(j)] = int(begin - columns.begin());
            to[size_t(j)] = int(end - columns.begin());
            if (from[size_t(j)] < to[size_t(j)]) {
                level.first[size_t(j)] = from[size_t(j)] >> 6;
                level.last[size_t(j)] = (to[size_t(j)] - 1) >> 6;
            }
        }
        level.allocate();
#if KORVOHDR_X86_DISPATCH
        if (bmi2) {
            pickMaskRowsBmi2(below, level, rows, wordGathers(columns));
            continue;
        }
#endif
        for (int j = 0; j < level.height; ++j) {
            if (level.empty(j))
                continue;
            const int r = rows[size_t(j)];
            for (int i = from[size_t(j)]; i < to[size_t(j)]; ++i)
                if (below.pixel(columns[size_t(i)], r))
                    level.at(j, i >> 6) |= std::uint64_t(1) << (i & 63);
        }
    }
    return masks;
}

// A level of the alignment's pyramid with the moved pixels read as the
// threshold: threshold bit set, counted bit clear, as a grey at the
// threshold packs.
void clearMoved(BitLevel& level, const MaskLevel& mask)
{
    for (int y = 0; y < mask.height; ++y) {
        if (mask.empty(y))
            continue;
        const size_t row = size_t(y) * size_t(mask.words);
        for (int i = mask.first[size_t(y)]; i <= mask.last[size_t(y)]; ++i) {
            level.threshold[row + size_t(i)] |= mask.at(y, i);
            level.counted[row + size_t(i)] &= ~mask.at(y, i);
        }
    }
}

// Whether `aligned` is the alignment's pyramid of an exposure of w x h with
// `levels` halvings and a known threshold.
bool fits(const AlignedExposure& aligned, int w, int h, int levels)
{
    return aligned.threshold >= 0 && int(aligned.pyramid.size()) == levels + 1
        && aligned.pyramid[0].width == w && aligned.pyramid[0].height == h;
}

// What the moved pixels of either exposure hold of the nine counts of a
// level around (sx, sy): the differences the unmasked bitmaps count where the
// reference's pixel or the moving one met there moved. A count with those
// pixels left out is the unmasked count less this, and only the words the
// regions touch are read. As the search does, each moving row is shifted
// once per candidate column and met with the three reference rows it lands
// on.
template <bool Avx2>
inline __attribute__((always_inline)) void movedCountsOf(const BitLevel& ref, const MaskLevel& refMask,
                                                         const BitLevel& mov, const MaskLevel& movMask,
                                                         int sx, int sy,
                                                         std::int64_t counts[kCandidateCount])
{
    const int words = ref.words;
    const int h = ref.height;
    std::fill(counts, counts + kCandidateCount, std::int64_t(0));
    std::vector<std::uint64_t> shifted(size_t(3) * size_t(words));
    std::uint64_t* st = shifted.data();
    std::uint64_t* sc = st + words;
    std::uint64_t* sm = sc + words;
    for (int m = std::max(0, -sy - 1); m < std::min(mov.height, h - sy + 1); ++m) {
        // The words any of this row's candidates reads: where the moving
        // row's moved words land, and the reference rows' own.
        int lo = words;
        int hi = -1;
        for (int Y = -1; Y <= 1; ++Y) {
            const int y = m + sy + Y;
            if (y >= 0 && y < h && !refMask.empty(y)) {
                lo = std::min(lo, refMask.first[size_t(y)]);
                hi = std::max(hi, refMask.last[size_t(y)]);
            }
        }
        const bool movedHere = !movMask.empty(m);
        if (hi < 0 && !movedHere)
            continue;
        const size_t movRow = size_t(m) * size_t(words);
        const std::uint64_t* mt = mov.threshold.data() + movRow;
        const std::uint64_t* mc = mov.counted.data() + movRow;
        const auto inRow = [words](const std::uint64_t* row) {
            return [row, words](int j) -> std::uint64_t { return j >= 0 && j < words ? row[j] : 0; };
        };
        const auto threshold = inRow(mt);
        const auto counted = inRow(mc);
        const auto moved = [&movMask, m](int j) { return movMask.word(m, j); };
        for (int X = -1; X <= 1; ++X) {
            const int a = sx + X;
            int f2 = words;
            int l2 = -1;
            if (movedHere) {
                f2 = std::max(0, floorWord(movMask.first[size_t(m)] * 64 + a));
                l2 = std::min(words - 1, floorWord(movMask.last[size_t(m)] * 64 + 63 + a));
            }
            const int from = std::min(lo, f2);
            const int to = std::max(hi, l2);
            for (int i = from; i <= to; ++i) {
                st[i] = shiftedWord(threshold, a, i);
                sc[i] = shiftedWord(counted, a, i);
                sm[i] = movedHere ? shiftedWord(moved, a, i) : 0;
            }
            for (int Y = -1; Y <= 1; ++Y) {
                const int y = m + sy + Y;
                if (y < 0 || y >= h)
                    continue;
                const size_t row = size_t(y) * size_t(words);
                const std::uint64_t* t1 = ref.threshold.data() + row;
                const std::uint64_t* c1 = ref.counted.data() + row;
                const int f1 = refMask.empty(y) ? words : refMask.first[size_t(y)];
                const int l1 = refMask.empty(y) ? -1 : refMask.last[size_t(y)];
                std::int64_t count = 0;
                for (int i = std::min(f1, f2); i <= std::max(l1, l2); ++i) {
                    const std::uint64_t left = (i >= f1 && i <= l1 ? refMask.at(y, i) : 0) | sm[i];
                    count += __builtin_popcountll((t1[i] ^ st[i]) & c1[i] & sc[i] & left);
                }
                counts[(X + 1) * 3 + (Y + 1)] += count;
            }
        }
    }
}

void movedCountsBaseline(const BitLevel& ref, const MaskLevel& refMask, const BitLevel& mov,
                         const MaskLevel& movMask, int sx, int sy, std::int64_t counts[kCandidateCount])
{
    movedCountsOf<false>(ref, refMask, mov, movMask, sx, sy, counts);
}

#if KORVOHDR_X86_DISPATCH
// The same with the processor's popcount.
KORVOHDR_TARGET_AVX2 void movedCountsAvx2(const BitLevel& ref, const MaskLevel& refMask,
                                          const BitLevel& mov, const MaskLevel& movMask, int sx,
                                          int sy, std::int64_t counts[kCandidateCount])
{
    movedCountsOf<true>(ref, refMask, mov, movMask, sx, sy, counts);
}
#endif

void movedCounts(const BitLevel& ref, const MaskLevel& refMask, const BitLevel& mov,
                 const MaskLevel& movMask, int sx, int sy, std::int64_t counts[kCandidateCount])
{
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2()) {
        movedCountsAvx2(ref, refMask, mov, movMask, sx, sy, counts);
        return;
    }
#endif
    movedCountsBaseline(ref, refMask, mov, movMask, sx, sy, counts);
}

// One exposure's bitmaps with its moved pixels left out: the alignment's
// pyramid and the moved places (each level cleared when a count of the whole
// level needs it), or a pyramid made here.
class ExposureBits
{
public:
    void useAligned(const BitPyramid& aligned, MaskPyramid&& masks)
    {
        m_aligned = &aligned;
        m_masks = std::move(masks);
        m_cleared.assign(aligned.size(), BitLevel());
        m_made.assign(aligned.size(), false);
    }
    void useOwn(BitPyramid&& own) { m_own = std::move(own); }

    bool aligned() const { return m_aligned != nullptr; }
    const BitLevel& unmasked(int level) const { return (*m_aligned)[size_t(level)]; }
    const MaskLevel& mask(int level) const { return m_masks[size_t(level)]; }

    const BitLevel& level(int level)
    {
        if (!m_aligned)
            return m_own[size_t(level)];
        if (!m_made[size_t(level)]) {
            m_cleared[size_t(level)] = (*m_aligned)[size_t(level)];
            clearMoved(m_cleared[size_t(level)], m_masks[size_t(level)]);
            m_made[size_t(level)] = true;
        }
        return m_cleared[size_t(level)];
    }

private:
    const BitPyramid* m_aligned = nullptr;
    MaskPyramid m_masks;
    std::vector<BitLevel> m_cleared;
    std::vector<bool> m_made;
    BitPyramid m_own;
};

// The differences of two levels at one shift, the moving level's pixel
// (x - shift.x, y - shift.y) met with the reference's (x, y), as the search
// counts its unshifted candidate there, and how many pixels both count.
template <bool Avx2>
inline __attribute__((always_inline)) void differencesAtOf(const BitLevel& ref, const BitLevel& mov,
                                                           QPoint shift, std::int64_t& differing,
                                                           std::int64_t& compared)
{
    const int words = ref.words;
    differing = 0;
    compared = 0;
    for (int y = std::max(0, shift.y()); y < std::min(ref.height, mov.height + shift.y()); ++y) {
        const size_t row = size_t(y) * size_t(words);
        const size_t movRow = size_t(y - shift.y()) * size_t(words);
        const std::uint64_t* t1 = ref.threshold.data() + row;
        const std::uint64_t* c1 = ref.counted.data() + row;
        const std::uint64_t* t2 = mov.threshold.data() + movRow;
        const std::uint64_t* c2 = mov.counted.data() + movRow;
        const auto threshold = [t2, words](int j) -> std::uint64_t {
            return j >= 0 && j < words ? t2[j] : 0;
        };
        const auto counted = [c2, words](int j) -> std::uint64_t {
            return j >= 0 && j < words ? c2[j] : 0;
        };
        for (int i = 0; i < words; ++i) {
            const std::uint64_t both = c1[i] & shiftedWord(counted, shift.x(), i);
            if (!both)
                continue;
            compared += __builtin_popcountll(both);
            differing += __builtin_popcountll((t1[i] ^ shiftedWord(threshold, shift.x(), i)) & both);
        }
    }
}

void differencesAtBaseline(const BitLevel& ref, const BitLevel& mov, QPoint shift,
                           std::int64_t& differing, std::int64_t& compared)
{
    differencesAtOf<false>(ref, mov, shift, differing, compared);
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 void differencesAtAvx2(const BitLevel& ref, const BitLevel& mov, QPoint shift,
                                            std::int64_t& differing, std::int64_t& compared)
{
    differencesAtOf<true>(ref, mov, shift, differing, compared);
}
#endif

// How often a pair's full-size bitmaps differ at a shift, per pixel compared
// there.
double differingShare(const BitLevel& reference, const BitLevel& moving, QPoint shift)
{
    std::int64_t differing = 0;
    std::int64_t compared = 0;
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2())
        differencesAtAvx2(reference, moving, shift, differing, compared);
    else
#endif
        differencesAtBaseline(reference, moving, shift, differing, compared);
    return compared > 0 ? double(differing) / double(compared) : 1.0;
}

} // namespace

QVector<QPoint> offsetsAroundMotion(const QList<const QImage*>& exposures, const QVector<QPoint>& offsets,
                                    const QImage& motionMask, const KeptAlignment* kept)
{
    const int n = int(exposures.size());
    if (n < 2 || offsets.size() != n || motionMask.isNull()
        || motionMask.format() != QImage::Format_Grayscale8 || motionMask.size() != exposures[0]->size())
        return offsets;
    for (const QImage* exposure : exposures)
        if (exposure->size() != motionMask.size())
            return offsets;
    try {
        const int levels = alignmentLevels(motionMask.width(), motionMask.height());
        const MaskRows spans = maskRows(motionMask);
        if (!spans.any)
            return offsets;
        const int w = motionMask.width();
        const int h = motionMask.height();
        const bool withKept = kept && int(kept->exposures.size()) == n;
        MaskLevel frame;
        std::vector<ExposureBits> bits(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            // Where the pixels left in view put the threshold where the
            // alignment's was, its bitmaps are these but at the moved places.
            const AlignedExposure* aligned = withKept ? &kept->exposures[size_t(k)] : nullptr;
            int threshold = -1; // not known yet
            if (aligned && fits(*aligned, w, h, levels)) {
                threshold = thresholdAroundMotion(*exposures[k], offsets[k], motionMask, spans, *aligned);
                if (threshold < 0)
                    return offsets;
                if (threshold == aligned->threshold) {
                    if (frame.bits.empty())
                        frame = maskFrame(motionMask, spans);
                    bits[size_t(k)].useAligned(aligned->pyramid, maskPyramid(frame, offsets[k], levels));
                    continue;
                }
            }
            BitPyramid own =
                pyramidAroundMotion(*exposures[k], offsets[k], motionMask, spans, levels, threshold);
            if (own.empty())
                return offsets;
            bits[size_t(k)].useOwn(std::move(own));
        }
        QVector<QPoint> chained(n, QPoint(0, 0));
        for (int k = 0; k + 1 < n; ++k) {
            const QPoint before = offsets[k + 1] - offsets[k];
            ExposureBits& reference = bits[size_t(k)];
            ExposureBits& moving = bits[size_t(k) + 1];
            // As long as this walk stands where the alignment's stood, a
            // level's counts are the alignment's less the moved pixels' part.
            const std::vector<SearchStep>* walk =
                withKept && reference.aligned() && moving.aligned() && int(kept->walks.size()) == n - 1
                        && int(kept->walks[size_t(k)].size()) == levels + 1
                    ? &kept->walks[size_t(k)]
                    : nullptr;
            int dx = 0;
            int dy = 0;
            searchCoarseToFine(levels,
                               [&](int level, int sx, int sy, std::int64_t counts[kCandidateCount]) {
                                   const SearchStep* step =
                                       walk ? &(*walk)[size_t(levels - level)] : nullptr;
                                   if (step && step->sx == sx && step->sy == sy) {
                                       movedCounts(reference.unmasked(level), reference.mask(level),
                                                   moving.unmasked(level), moving.mask(level), sx,
                                                   sy, counts);
                                       for (int c = 0; c < kCandidateCount; ++c)
                                           counts[c] = step->counts[c] - counts[c];
                                   } else {
                                       walk = nullptr;
                                       countCandidates(reference.level(level), moving.level(level),
                                                       sx, sy, counts);
                                   }
                                   return true;
                               },
                               dx, dy);
            QPoint pair(dx, dy);
            // Left out in both exposures, the regions leave fewer pixels to
            // compare at a shift that parts their two copies, so the walk
            // favours such shifts a little, and it may end beside where it
            // ended with the things in view for no better reason than a near
            // tie (a hand-held frame's rotation). The pair moves only where
            // the full-size bitmaps differ clearly less often there, per
            // pixel compared.
            if (pair != before) {
                const BitLevel& referenceBits = reference.level(0);
                const BitLevel& movingBits = moving.level(0);
                if (differingShare(referenceBits, movingBits, pair)
                    > kClearlyFewer * differingShare(referenceBits, movingBits, before))
                    pair = before;
            }
            chained[k + 1] = chained[k] + pair;
        }
        return chained;
    } catch (const std::bad_alloc&) {
        return offsets;
    }
}
