#include "core/deghost/cell_greys.h"

#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <QtCore/QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// Calls f with the cell width as a compile-time constant where the cell
// loops have a form unrolled for it (6 to 10 pixels), with 0 otherwise.
template <typename F>
void withUnrolledWidth(int s, const F& f)
{
    switch (s) {
    case 6: f(std::integral_constant<int, 6>()); break;
    case 7: f(std::integral_constant<int, 7>()); break;
    case 8: f(std::integral_constant<int, 8>()); break;
    case 9: f(std::integral_constant<int, 9>()); break;
    case 10: f(std::integral_constant<int, 10>()); break;
    default: f(std::integral_constant<int, 0>()); break;
    }
}

constexpr double kDetectionCells = 1 << 18;
constexpr int kSmallPictureCellSize = 6;
constexpr double kPixelsAlongPerCell = 200.0;

#if KORVOHDR_X86_DISPATCH
// Red, green and blue of eight words a step, added to three column sums
// (or, for a cell's first row, stored in them).
template <bool kFirst>
KORVOHDR_TARGET_AVX2 int addChannelsAvx2(const QRgb* src, int count, std::uint32_t* red,
                                         std::uint32_t* green, std::uint32_t* blue)
{
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        __m256i* r = reinterpret_cast<__m256i*>(red + x);
        __m256i* g = reinterpret_cast<__m256i*>(green + x);
        __m256i* b = reinterpret_cast<__m256i*>(blue + x);
        const __m256i rs = _mm256_and_si256(_mm256_srli_epi32(words, 16), byteMask);
        const __m256i gs = _mm256_and_si256(_mm256_srli_epi32(words, 8), byteMask);
        const __m256i bs = _mm256_and_si256(words, byteMask);
        if (kFirst) {
            _mm256_storeu_si256(r, rs);
            _mm256_storeu_si256(g, gs);
            _mm256_storeu_si256(b, bs);
        } else {
            _mm256_storeu_si256(r, _mm256_add_epi32(_mm256_loadu_si256(r), rs));
            _mm256_storeu_si256(g, _mm256_add_epi32(_mm256_loadu_si256(g), gs));
            _mm256_storeu_si256(b, _mm256_add_epi32(_mm256_loadu_si256(b), bs));
        }
    }
    return x;
}
#endif

// Adds the channels of each of `count` words to three column sums; `first`:
// stores them instead, so that the sums need no clearing per cell row.
template <bool kFirst>
void addChannels(const QRgb* src, int count, std::uint32_t* red, std::uint32_t* green,
                 std::uint32_t* blue, bool avx2)
{
    int x = 0;
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        x = addChannelsAvx2<kFirst>(src, count, red, green, blue);
#else
    (void)avx2;
#endif
    for (; x < count; ++x) {
        red[x] = (kFirst ? 0u : red[x]) + std::uint32_t(qRed(src[x]));
        green[x] = (kFirst ? 0u : green[x]) + std::uint32_t(qGreen(src[x]));
        blue[x] = (kFirst ? 0u : blue[x]) + std::uint32_t(qBlue(src[x]));
    }
}

// The same sums kept as four 16-bit lanes per column (blue, green, red,
// alpha: the word's own byte order), so that adding a row is widening its
// bytes, and a cell's sum over its columns is one 64-bit add per column (no
// lane carries into the next while a cell's sum stays below 65536).
#if KORVOHDR_X86_DISPATCH
// Eight pixels' sixteen lanes written (the first row of a cell row) or added.
template <bool kFirst>
KORVOHDR_TARGET_AVX2 inline void putLanesAvx2(std::uint16_t* lanes, __m256i low, __m256i high)
{
    __m256i* a = reinterpret_cast<__m256i*>(lanes);
    __m256i* b = reinterpret_cast<__m256i*>(lanes + 16);
    if (kFirst) {
        _mm256_storeu_si256(a, low);
        _mm256_storeu_si256(b, high);
    } else {
        _mm256_storeu_si256(a, _mm256_add_epi16(_mm256_loadu_si256(a), low));
        _mm256_storeu_si256(b, _mm256_add_epi16(_mm256_loadu_si256(b), high));
    }
}

template <bool kFirst>
KORVOHDR_TARGET_AVX2 int addLanesAvx2(const QRgb* src, int count, std::uint16_t* lanes)
{
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(words));
        const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(words, 1));
        putLanesAvx2<kFirst>(lanes + 4 * x, low, high);
    }
    return x;
}
#endif

template <bool kFirst>
void addLanes(const QRgb* src, int count, std::uint16_t* lanes, bool avx2)
{
    int x = 0;
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        x = addLanesAvx2<kFirst>(src, count, lanes);
#else
    (void)avx2;
#endif
    for (; x < count; ++x)
        for (int b = 0; b < 4; ++b) {
            std::uint16_t& lane = lanes[4 * x + b];
            lane = std::uint16_t((kFirst ? 0u : lane) + ((src[x] >> (8 * b)) & 0xFFu));
        }
}

// Two rows added at once: their bytes interleaved and each pair summed to a
// 16-bit lane by one multiply-add by ones (eight pixels of each a step).
#if KORVOHDR_X86_DISPATCH
template <bool kFirst>
KORVOHDR_TARGET_AVX2 int addLanePairAvx2(const QRgb* src, const QRgb* next, int count, std::uint16_t* lanes)
{
    const __m256i ones = _mm256_set1_epi8(1);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        // Quarters 0, 2, 1, 3: each half's low and high quarters then hold
        // pixels 0-3 and 4-7 for the in-lane interleaves.
        const __m256i a = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)), 0xD8);
        const __m256i b = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + x)), 0xD8);
        const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), ones);
        const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), ones);
        putLanesAvx2<kFirst>(lanes + 4 * x, low, high);
    }
    return x;
}
#endif

#if KORVOHDR_X86_DISPATCH
// Four rows at once: two pairs summed to 16-bit lanes, added, and the lanes
// written or added once (a cell's lanes stay below 65536: the same sums).
template <bool kFirst>
KORVOHDR_TARGET_AVX2 int addLaneQuadAvx2(const QRgb* const rows[4], int count, std::uint16_t* lanes)
{
    const __m256i ones = _mm256_set1_epi8(1);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i quarters[4];
        for (int r = 0; r < 4; ++r)
            quarters[r] = _mm256_permute4x64_epi64(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + x)), 0xD8);
        const __m256i low = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(quarters[0], quarters[1]), ones),
                                             _mm256_maddubs_epi16(_mm256_unpacklo_epi8(quarters[2], quarters[3]), ones));
        const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(quarters[0], quarters[1]), ones),
                                              _mm256_maddubs_epi16(_mm256_unpackhi_epi8(quarters[2], quarters[3]), ones));
        putLanesAvx2<kFirst>(lanes + 4 * x, low, high);
    }
    return x;
}
#endif

template <bool kFirst>
void addLanePair(const QRgb* src, const QRgb* next, int count, std::uint16_t* lanes, bool avx2)
{
    int x = 0;
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        x = addLanePairAvx2<kFirst>(src, next, count, lanes);
#endif
    addLanes<kFirst>(src + x, count - x, lanes + 4 * x, false);
    addLanes<false>(next + x, count - x, lanes + 4 * x, false);
}

// One row of cells from its column sums: each whole cell's mean colour and
// grey. kWidth: the cells' width known when compiling (0: `s`), so that the
// short sum over a cell's columns unrolls.
struct CellRowIn
{
    const std::uint32_t* red;
    const std::uint32_t* green;
    const std::uint32_t* blue;
    int width;
    int gw;
    bool rowsCovered;
    int begin;
    int end;
    std::uint32_t rows;
};

struct CellRowOut
{
    uchar* grey;
    uchar* covered;
    uchar* red;
    uchar* green;
    uchar* blue;
};

template <int kWidth>
void cellRow(const CellRowIn& in, int s, const CellRowOut& out)
{
    // Local pointers: a byte stored through one may alias anything, and
    // would have every other read again.
    uchar* __restrict const greyOut = out.grey;
    uchar* __restrict const coveredOut = out.covered;
    uchar* __restrict const redOut = out.red;
    uchar* __restrict const greenOut = out.green;
    uchar* __restrict const blueOut = out.blue;
    const std::uint32_t* __restrict const red = in.red;
    const std::uint32_t* __restrict const green = in.green;
    const std::uint32_t* __restrict const blue = in.blue;
    const int width = in.width;
    const std::uint32_t rows = in.rows;
    for (int cx = 0; cx < in.gw; ++cx) {
        const int x0 = cx * s;
        const int x1 = std::min(width, x0 + s);
        const bool whole = in.rowsCovered && x0 >= in.begin && x1 <= in.end;
        coveredOut[cx] = whole ? 1 : 0;
        if (!whole) {
            greyOut[cx] = 0;
            redOut[cx] = 0;
            greenOut[cx] = 0;
            blueOut[cx] = 0;
            continue;
        }
        std::uint32_t redSum = 0;
        std::uint32_t greenSum = 0;
        std::uint32_t blueSum = 0;
        if (kWidth > 0 && x1 - x0 == kWidth) {
            for (int x = x0; x < x0 + kWidth; ++x) {
                redSum += red[x];
                greenSum += green[x];
                blueSum += blue[x];
            }
        } else {
            for (int x = x0; x < x1; ++x) {
                redSum += red[x];
                greenSum += green[x];
                blueSum += blue[x];
            }
        }
        const std::uint32_t count = rows * std::uint32_t(x1 - x0);
        // The grey of the mean colour, truncated as each pixel's grey is:
        // within a level of the mean of the pixels' greys, for one pass less.
        const std::uint64_t weighted = 11u * std::uint64_t(redSum) + 16u * std::uint64_t(greenSum)
            + 5u * std::uint64_t(blueSum);
        greyOut[cx] = uchar(weighted / (32u * count));
        redOut[cx] = uchar((redSum + count / 2) / count);
        greenOut[cx] = uchar((greenSum + count / 2) / count);
        blueOut[cx] = uchar((blueSum + count / 2) / count);
    }
}

// One row of cells from its columns' lane sums (addLanes).
struct CellLaneRowIn
{
    const std::uint16_t* lanes;
    std::uint64_t* scratch; // a cell row's sums (gw of them) for the AVX2 means, or null
    bool avx2;
    int width;
    int gw;
    bool rowsCovered;
    int begin;
    int end;
    std::uint32_t rows;
};

std::uint64_t laneWord(const std::uint16_t* lanes, int x)
{
    std::uint64_t word;
    std::memcpy(&word, lanes + 4 * x, sizeof word);
    return word;
}

// A cell's lane sums over `columns` columns from `lanes`.
template <int kWidth>
std::uint64_t cellLaneSum(const std::uint16_t* lanes, int columns)
{
    std::uint64_t sum = 0;
    if (kWidth > 0) {
        for (int x = 0; x < kWidth; ++x)
            sum += laneWord(lanes, x);
    } else {
        for (int x = 0; x < columns; ++x)
            sum += laneWord(lanes, x);
    }
    return sum;
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 inline __m256i divideLanes(__m256i x, __m256i reciprocal)
{
    return _mm256_srli_epi64(_mm256_mul_epu32(x, reciprocal), 32);
}

// The means of whole cells of `count` summed pixels from their lane sums,
// four cells a step: the divisions as multiplications by the rounded-up
// reciprocal (2^32 / count), exact for sums below 2^17 and counts of 2 or
// more (every cell here: the sums fit 16-bit lanes).
KORVOHDR_TARGET_AVX2 int cellMeansAvx2(const std::uint64_t* sums, int cells, std::uint32_t count, uchar* grey,
                                       uchar* red, uchar* green, uchar* blue)
{
    const __m256i reciprocal = _mm256_set1_epi64x(std::int64_t((0x100000000ull + count - 1) / count));
    const __m256i half = _mm256_set1_epi64x(std::int64_t(count / 2));
    const __m256i lane = _mm256_set1_epi64x(0xFFFF);
    const __m256i eleven = _mm256_set1_epi64x(11);
    const __m256i five = _mm256_set1_epi64x(5);
    // Per half (two cells): the greys, reds, greens and blues as pairs.
    const __m256i byChannel = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, -1, -1, -1, -1, -1, -1, -1, -1,
                                               0, 8, 1, 9, 2, 10, 3, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    int c = 0;
    for (; c + 4 <= cells; c += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + c));
        const __m256i b = _mm256_and_si256(v, lane);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi64(v, 16), lane);
        const __m256i r = _mm256_and_si256(_mm256_srli_epi64(v, 32), lane);
        // floor(w / (32 count)) = floor(floor(w / 32) / count).
        const __m256i weighted = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(r, eleven), _mm256_slli_epi64(g, 4)),
                                                  _mm256_mul_epu32(b, five));
        // Each mean is below 256: the four side by side in a lane's low
        // bytes, then gathered per channel by one shuffle and one unpack.
        const __m256i means = _mm256_or_si256(
            _mm256_or_si256(divideLanes(_mm256_srli_epi64(weighted, 5), reciprocal),
                            _mm256_slli_epi64(divideLanes(_mm256_add_epi64(r, half), reciprocal), 8)),
            _mm256_or_si256(_mm256_slli_epi64(divideLanes(_mm256_add_epi64(g, half), reciprocal), 16),
                            _mm256_slli_epi64(divideLanes(_mm256_add_epi64(b, half), reciprocal), 24)));
        const __m256i paired = _mm256_shuffle_epi8(means, byChannel);
        const __m128i four = _mm_unpacklo_epi16(_mm256_castsi256_si128(paired), _mm256_extracti128_si256(paired, 1));
        const std::uint32_t channels[4] = {std::uint32_t(_mm_cvtsi128_si32(four)),
                                           std::uint32_t(_mm_extract_epi32(four, 1)),
                                           std::uint32_t(_mm_extract_epi32(four, 2)),
                                           std::uint32_t(_mm_extract_epi32(four, 3))};
        std::memcpy(grey + c, &channels[0], 4);
        std::memcpy(red + c, &channels[1], 4);
        std::memcpy(green + c, &channels[2], 4);
        std::memcpy(blue + c, &channels[3], 4);
    }
    return c;
}
#endif

template <int kWidth>
void cellLaneRow(const CellLaneRowIn& in, int s, const CellRowOut& out)
{
    uchar* __restrict const greyOut = out.grey;
    uchar* __restrict const coveredOut = out.covered;
    uchar* __restrict const redOut = out.red;
    uchar* __restrict const greenOut = out.green;
    uchar* __restrict const blueOut = out.blue;
    const int width = in.width;
    const int gw = in.gw;
    // The whole cells (every row covers all their columns) are one run:
    // a cell's first column rises and its end never falls along the row.
    const auto whole = [&](int cx) {
        const int x0 = cx * s;
        return in.rowsCovered && x0 >= in.begin && std::min(width, x0 + s) <= in.end;
    };
    int first = std::min(gw, (in.begin + s - 1) / s);
    while (first > 0 && whole(first - 1))
        --first;
    while (first < gw && !whole(first))
        ++first;
    int last = std::max(first, std::min(gw, in.end / s));
    while (last > first && !whole(last - 1))
        --last;
    while (last < gw && whole(last))
        ++last;
    std::fill(coveredOut, coveredOut + gw, uchar(0));
    for (uchar* o : {greyOut, redOut, greenOut, blueOut}) {
        std::fill(o, o + first, uchar(0));
        std::fill(o + last, o + gw, uchar(0));
    }
    const std::uint32_t rows = in.rows;
    const std::uint32_t full = rows * std::uint32_t(s);
    int cx = first;
#if KORVOHDR_X86_DISPATCH
    // The row's whole cells of full width: their lane sums first, then
    // their means four at a time.
    if (in.avx2 && full >= 2 && in.scratch) {
        int fullEnd = last;
        while (fullEnd > first && std::min(width, fullEnd * s) - (fullEnd - 1) * s != s)
            --fullEnd;
        std::uint64_t* const sums = in.scratch;
        const std::uint16_t* cell = in.lanes + 4 * size_t(first) * size_t(s);
        for (int c = first; c < fullEnd; ++c, cell += 4 * s)
            sums[c - first] = cellLaneSum<kWidth>(cell, s);
        const int done = cellMeansAvx2(sums, fullEnd - first, full, greyOut + first, redOut + first,
                                       greenOut + first, blueOut + first);
        std::fill(coveredOut + first, coveredOut + first + done, uchar(1));
        cx = first + done;
    }
#endif
    for (; cx < last; ++cx) {
        const int x0 = cx * s;
        const int columns = std::min(width, x0 + s) - x0;
        const std::uint16_t* cell = in.lanes + 4 * size_t(x0);
        const std::uint64_t sum = columns == s ? cellLaneSum<kWidth>(cell, s) : cellLaneSum<0>(cell, columns);
        const std::uint32_t blueSum = std::uint32_t(sum & 0xFFFFu);
        const std::uint32_t greenSum = std::uint32_t((sum >> 16) & 0xFFFFu);
        const std::uint32_t redSum = std::uint32_t((sum >> 32) & 0xFFFFu);
        const std::uint32_t count = columns == s ? full : rows * std::uint32_t(columns);
        // As cellRow does.
        const std::uint64_t weighted = 11u * std::uint64_t(redSum) + 16u * std::uint64_t(greenSum)
            + 5u * std::uint64_t(blueSum);
        coveredOut[cx] = 1;
        greyOut[cx] = uchar(weighted / (32u * count));
        redOut[cx] = uchar((redSum + count / 2) / count);
        greenOut[cx] = uchar((greenSum + count / 2) / count);
        blueOut[cx] = uchar((blueSum + count / 2) / count);
    }
}

} // namespace

int detectionCellSize(int width, int height)
{
    // Below a few megapixels a quarter megapixel of cells would be nearly one
    // cell a pixel, and the cleaning, feathering and labelling would cost many
    // times the alignment: there the cells grow with the picture's side (six
    // pixels from about 1200 x 1200 on), so their work scales with the picture.
    const double pixels = double(width) * double(height);
    const int forCount = int(std::lround(std::sqrt(pixels / kDetectionCells)));
    const int forSide = std::min(kSmallPictureCellSize, int(std::lround(std::sqrt(pixels) / kPixelsAlongPerCell)));
    return std::max({1, forCount, forSide});
}

bool cellGreys(const std::vector<ExposureView>& exposures, int width, int height, int cellSize,
               std::vector<ExposureCells>& cells)
{
    const int s = cellSize;
    const int gw = (width + s - 1) / s;
    const int gh = (height + s - 1) / s;
    try {
        // Each made in place (a copy of one would write every cell twice),
        // unset: every cell row's pass below writes all its cells.
        cells.clear();
        cells.reserve(exposures.size());
        const UnsetCells unset;
        for (size_t k = 0; k < exposures.size(); ++k)
            cells.push_back(ExposureCells{ByteGrid(gw, gh, unset), ByteGrid(gw, gh, unset),
                                          {ByteGrid(gw, gh, unset), ByteGrid(gw, gh, unset), ByteGrid(gw, gh, unset)}});
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool avx2 = korvohdr::cpuHasAvx2();
    // Cells of six rows or more are read on every other row: their means
    // stay as steady, for half the reading.
    const int rowStep = s >= 6 ? 2 : 1;
    // A cell's sum of a channel fits a 16-bit lane up to cells of 22 pixels
    // (every other row): pictures up to about 120 megapixels.
    const int rowsRead = (s + rowStep - 1) / rowStep;
    if (rowsRead * s * 255 <= 0xFFFF) {
        korvohdr::parallelForRows(gh, [&](int cy0, int cy1) {
            std::vector<std::uint16_t> laneSums(static_cast<size_t>(width) * 4);
            std::uint16_t* const lanes = laneSums.data();
            std::vector<CoveredRow> read;
            read.reserve(size_t(s));
            std::vector<std::uint64_t> cellSums(static_cast<size_t>(gw));
            for (size_t k = 0; k < exposures.size(); ++k) {
                for (int cy = cy0; cy < cy1; ++cy) {
                    const int y0 = cy * s;
                    const int y1 = std::min(height, y0 + s);
                    bool rowsCovered = true;
                    int begin = 0;
                    int end = width;
                    read.clear();
                    for (int y = y0; y < y1; ++y) {
                        const CoveredRow r = exposures[k].row(y);
                        if (r.words == nullptr) {
                            rowsCovered = false;
                            break;
                        }
                        begin = std::max(begin, r.begin);
                        end = std::min(end, r.end);
                        if ((y - y0) % rowStep == 0)
                            read.push_back(r);
                    }
                    // Two rows over the same columns at once where they can.
                    const std::uint32_t rows = rowsCovered ? std::uint32_t(read.size()) : 0u;
                    for (size_t i = 0; i < rows;) {
                        const CoveredRow& r = read[i];
                        const QRgb* words = r.words + (r.begin - r.shiftX);
                        std::uint16_t* const at = lanes + 4 * r.begin;
#if KORVOHDR_X86_DISPATCH
                        if (avx2 && i + 3 < rows && read[i + 1].begin == r.begin && read[i + 1].end == r.end
                            && read[i + 2].begin == r.begin && read[i + 2].end == r.end
                            && read[i + 3].begin == r.begin && read[i + 3].end == r.end) {
                            const QRgb* quad[4];
                            for (int q = 0; q < 4; ++q)
                                quad[q] = read[i + size_t(q)].words + (r.begin - read[i + size_t(q)].shiftX);
                            const int count = r.end - r.begin;
                            const int done = i == 0 ? addLaneQuadAvx2<true>(quad, count, at)
                                                    : addLaneQuadAvx2<false>(quad, count, at);
                            if (i == 0)
                                addLanes<true>(quad[0] + done, count - done, at + 4 * done, false);
                            else
                                addLanes<false>(quad[0] + done, count - done, at + 4 * done, false);
                            for (int q = 1; q < 4; ++q)
                                addLanes<false>(quad[q] + done, count - done, at + 4 * done, false);
                            i += 4;
                            continue;
                        }
#endif
                        if (i + 1 < rows && read[i + 1].begin == r.begin && read[i + 1].end == r.end) {
                            const QRgb* next = read[i + 1].words + (r.begin - read[i + 1].shiftX);
                            if (i == 0)
                                addLanePair<true>(words, next, r.end - r.begin, at, avx2);
                            else
                                addLanePair<false>(words, next, r.end - r.begin, at, avx2);
                            i += 2;
                        } else {
                            if (i == 0)
                                addLanes<true>(words, r.end - r.begin, at, avx2);
                            else
                                addLanes<false>(words, r.end - r.begin, at, avx2);
                            i += 1;
                        }
                    }
                    const CellRowOut out{cells[k].grey.row(cy), cells[k].covered.row(cy), cells[k].channel[0].row(cy),
                                         cells[k].channel[1].row(cy), cells[k].channel[2].row(cy)};
                    const CellLaneRowIn in{lanes, cellSums.data(), avx2, width, gw, rowsCovered, begin, end, rows};
                    withUnrolledWidth(s, [&](auto unrolled) { cellLaneRow<decltype(unrolled)::value>(in, s, out); });
                }
            }
        }, 4);
        return true;
    }
    korvohdr::parallelForRows(gh, [&](int cy0, int cy1) {
        // Channels summed down the rows of one cell row, column by column: a
        // straight vector add per row, and one short sum per cell at the end.
        std::vector<std::uint32_t> channelSums(static_cast<size_t>(width) * 3);
        std::uint32_t* const redSums = channelSums.data();
        std::uint32_t* const greenSums = redSums + width;
        std::uint32_t* const blueSums = greenSums + width;
        for (size_t k = 0; k < exposures.size(); ++k) {
            for (int cy = cy0; cy < cy1; ++cy) {
                const int y0 = cy * s;
                const int y1 = std::min(height, y0 + s);
                // The columns every row of the cell covers; every
                // `rowStep`-th row summed. The first row's stores cover
                // every column a whole cell reads (the columns all rows
                // cover), so the sums are not cleared between cell rows.
                bool rowsCovered = true;
                int begin = 0;
                int end = width;
                std::uint32_t rows = 0;
                for (int y = y0; y < y1; ++y) {
                    const CoveredRow r = exposures[k].row(y);
                    if (r.words == nullptr) {
                        rowsCovered = false;
                        break;
                    }
                    begin = std::max(begin, r.begin);
                    end = std::min(end, r.end);
                    if ((y - y0) % rowStep != 0)
                        continue;
                    if (rows == 0)
                        addChannels<true>(r.words + (r.begin - r.shiftX), r.end - r.begin, redSums + r.begin,
                                          greenSums + r.begin, blueSums + r.begin, avx2);
                    else
                        addChannels<false>(r.words + (r.begin - r.shiftX), r.end - r.begin, redSums + r.begin,
                                           greenSums + r.begin, blueSums + r.begin, avx2);
                    ++rows;
                }
                const CellRowOut out{cells[k].grey.row(cy), cells[k].covered.row(cy), cells[k].channel[0].row(cy),
                                     cells[k].channel[1].row(cy), cells[k].channel[2].row(cy)};
                const CellRowIn in{redSums, greenSums, blueSums, width, gw, rowsCovered, begin, end, rows};
                withUnrolledWidth(s, [&](auto unrolled) { cellRow<decltype(unrolled)::value>(in, s, out); });
            }
        }
    }, 4);
    return true;
}
