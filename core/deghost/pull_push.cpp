/*
 * Fills in the low-weight cells of a value grid from their neighbours, in place, by pull-push:
 * pull halves the grid into the weighted means of 2 x 2 blocks, pullPush recurses on that coarser
 * grid until it is one cell, and push blends each fine cell whose weight is below one with the
 * bilinear value of the coarse cells around its centre. The weight grid is read and rewritten
 * alongside, and after push every fine cell has weight one. Where the processor reports AVX2, the
 * row loops run eight lanes at a time with the scalar arithmetic, and the scalar loops take any
 * remainder.
 */
#include "core/deghost/pull_push.h"

#include "core/common/cpu_features.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// One coarse row of whole 2 x 2 blocks: each block's weighted mean and its
// weight (at most one), the four cells added in the same order as the edge
// blocks add theirs.
void pullRow(const float* v0, const float* v1, const float* w0, const float* w1, int count, float* outValue,
             float* outWeight)
{
    for (int x = 0; x < count; ++x) {
        float sum = 0.0f;
        float w = 0.0f;
        sum += w0[2 * x] * v0[2 * x];
        w += w0[2 * x];
        sum += w0[2 * x + 1] * v0[2 * x + 1];
        w += w0[2 * x + 1];
        sum += w1[2 * x] * v1[2 * x];
        w += w1[2 * x];
        sum += w1[2 * x + 1] * v1[2 * x + 1];
        w += w1[2 * x + 1];
        // A block whose four weights are all zero gets value 0 and weight 0, so push later takes
        // it wholly from the coarser level. The weight is capped: four cells of weight 0.5 give 2,
        // stored as 1.
        outValue[x] = w > 0.0f ? sum / w : 0.0f;
        outWeight[x] = std::min(1.0f, w);
    }
}

// One fine row: each cell of weight below one takes what it lacks from the
// coarse rows above and below its centre (bilinear).
void pushRow(const float* coarse0, const float* coarse1, const int* columnX0, const int* columnX1,
             const float* columnT, float ty, int from, int count, float* values, float* weights)
{
    for (int x = from; x < count; ++x) {
        const float w = weights[x];
        // A cell at full weight keeps its own value; push only fills what a cell lacks.
        if (w >= 1.0f)
            continue;
        const int x0 = columnX0[x];
        const int x1 = columnX1[x];
        const float tx = columnT[x];
        const float coarse = (coarse0[x0] * (1.0f - tx) + coarse0[x1] * tx) * (1.0f - ty)
                           + (coarse1[x0] * (1.0f - tx) + coarse1[x1] * tx) * ty;
        // For example, w = 0.25, own value 4 and coarse 8 give 0.25 * 4 + 0.75 * 8 = 7. The weight
        // then becomes one, so the grid's weights are all one on return.
        values[x] = w * values[x] + (1.0f - w) * coarse;
        weights[x] = 1.0f;
    }
}

#if KORVOHDR_X86_DISPATCH
// Eight cells' evens and odds of sixteen floats.
KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) void evensOddsAvx2(const float* p, __m256& evens,
                                                                              __m256& odds)
{
    const __m256 a = _mm256_loadu_ps(p);
    const __m256 b = _mm256_loadu_ps(p + 8);
    // Shuffle 0x88 takes elements 0 and 2 of each 128-bit half of a and b, and permute 0xd8 puts
    // the 64-bit pairs in order 0, 2, 1, 3, giving p[0], p[2] ... p[14]; 0xdd does the same for
    // the odd elements.
    evens = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xd8));
    odds = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xdd)), 0xd8));
}

// The same, eight blocks a step: the same float operations in the same order.
KORVOHDR_TARGET_AVX2 void pullRowAvx2(const float* v0, const float* v1, const float* w0, const float* w1, int count,
                                      float* outValue, float* outWeight)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256 v00, v01, v10, v11, w00, w01, w10, w11;
        evensOddsAvx2(v0 + 2 * x, v00, v01);
        evensOddsAvx2(v1 + 2 * x, v10, v11);
        evensOddsAvx2(w0 + 2 * x, w00, w01);
        evensOddsAvx2(w1 + 2 * x, w10, w11);
        // Starting from zero, as pullRow's sum does, keeps each lane's result the same as the
        // scalar one.
        __m256 sum = _mm256_add_ps(zero, _mm256_mul_ps(w00, v00));
        __m256 w = _mm256_add_ps(zero, w00);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(w01, v01));
        w = _mm256_add_ps(w, w01);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(w10, v10));
        w = _mm256_add_ps(w, w10);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(w11, v11));
        w = _mm256_add_ps(w, w11);
        // The mask zeroes lanes whose weight is not above zero, where the division would give no
        // number, as pullRow's branch does.
        const __m256 weighed = _mm256_cmp_ps(w, zero, _CMP_GT_OQ);
        _mm256_storeu_ps(outValue + x, _mm256_and_ps(weighed, _mm256_div_ps(sum, w)));
        _mm256_storeu_ps(outWeight + x, _mm256_min_ps(w, one));
    }
    // Fewer than eight blocks are left; pullRow finishes them.
    pullRow(v0 + 2 * x, v1 + 2 * x, w0 + 2 * x, w1 + 2 * x, count - x, outValue + x, outWeight + x);
}

// A coarse row read along the fine columns: coarse[x0] (1 - tx) + coarse[x1]
// tx, as pushRow works it out.
KORVOHDR_TARGET_AVX2 void acrossRowAvx2(const float* coarse, const int* columnX0, const int* columnX1,
                                        const float* columnT, int count, float* across)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnX0 + x));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnX1 + x));
        const __m256 tx = _mm256_loadu_ps(columnT + x);
        // The gathers read coarse[x0] and coarse[x1] for eight columns at once, the scale 4 being
        // the size of a float.
        _mm256_storeu_ps(across + x, _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(coarse, x0, 4), _mm256_sub_ps(one, tx)),
                                                   _mm256_mul_ps(_mm256_i32gather_ps(coarse, x1, 4), tx)));
    }
    for (; x < count; ++x) {
        const float tx = columnT[x];
        across[x] = coarse[columnX0[x]] * (1.0f - tx) + coarse[columnX1[x]] * tx;
    }
}

// pushRowAvx2 from the two coarse rows' interpolations along the row.
KORVOHDR_TARGET_AVX2 void pushAcrossAvx2(const float* across0, const float* across1, const float* coarse0,
                                         const float* coarse1, const int* columnX0, const int* columnX1,
                                         const float* columnT, float ty, int count, float* values, float* weights)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 below = _mm256_set1_ps(ty);
    const __m256 above = _mm256_set1_ps(1.0f - ty);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256 w = _mm256_loadu_ps(weights + x);
        const __m256 whole = _mm256_cmp_ps(w, one, _CMP_GE_OQ);
        // When all eight cells are at full weight nothing is written; otherwise the blends keep
        // the value and weight of the full ones.
        if (_mm256_movemask_ps(whole) == 0xff)
            continue;
        const __m256 coarse = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(across0 + x), above),
                                            _mm256_mul_ps(_mm256_loadu_ps(across1 + x), below));
        const __m256 v = _mm256_loadu_ps(values + x);
        const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(w, v), _mm256_mul_ps(_mm256_sub_ps(one, w), coarse));
        _mm256_storeu_ps(values + x, _mm256_blendv_ps(mixed, v, whole));
        _mm256_storeu_ps(weights + x, _mm256_blendv_ps(one, w, whole));
    }
    // The cells past the last whole group of eight go through pushRow.
    pushRow(coarse0, coarse1, columnX0, columnX1, columnT, ty, x, count, values, weights);
}
#endif

} // namespace

void pullPush(AlphaGrid& value, AlphaGrid& weight)
{
    // A grid of at most one cell is where the recursion stops: nothing coarser exists, so its
    // cells keep their values and weights.
    if (value.width <= 1 && value.height <= 1)
        return;
    // Odd sizes round up: width 5 gives 3 coarse columns, the last covering one fine column.
    const int cw = (value.width + 1) / 2;
    const int ch = (value.height + 1) / 2;
    // Every coarse cell written below (whole blocks, then the edge ones).
    AlphaGrid coarseValue(cw, ch, UnsetCells());
    AlphaGrid coarseWeight(cw, ch, UnsetCells());
    // Whole 2 x 2 blocks first (rows and columns known), in the order the
    // edge blocks below add theirs.
    const int wholeW = value.width / 2;
    // With width 5 and height 4, wholeW is 2 and wholeH is 2, so the edge loop below fills only
    // coarse column 2.
    const int wholeH = value.height / 2;
#if KORVOHDR_X86_DISPATCH
    const bool avx2 = korvohdr::cpuHasAvx2();
    const auto pull = avx2 ? pullRowAvx2 : pullRow;
#else
    const auto pull = pullRow;
#endif
    for (int y = 0; y < wholeH; ++y) {
        const float* v0 = value.row(2 * y);
        const float* v1 = value.row(2 * y + 1);
        const float* w0 = weight.row(2 * y);
        const float* w1 = weight.row(2 * y + 1);
        float* outValue = coarseValue.row(y);
        float* outWeight = coarseWeight.row(y);
        pull(v0, v1, w0, w1, wholeW, outValue, outWeight);
    }
    for (int y = 0; y < ch; ++y)
        for (int x = y < wholeH ? wholeW : 0; x < cw; ++x) {
            float sum = 0.0f;
            float w = 0.0f;
            for (int v = 2 * y; v < std::min(value.height, 2 * y + 2); ++v)
                for (int u = 2 * x; u < std::min(value.width, 2 * x + 2); ++u) {
                    sum += weight.at(u, v) * value.at(u, v);
                    w += weight.at(u, v);
                }
            coarseValue.at(x, y) = w > 0.0f ? sum / w : 0.0f;
            coarseWeight.at(x, y) = std::min(1.0f, w);
        }
    // Each level halves both sides, so the depth grows with the logarithm of the longer side.
    pullPush(coarseValue, coarseWeight);
    // Each column's place among the coarse cells, worked out once.
    std::vector<int> columnX0(size_t(value.width));
    std::vector<int> columnX1(size_t(value.width));
    std::vector<float> columnT(size_t(value.width));
    for (int x = 0; x < value.width; ++x) {
        // Fine centre x maps to coarse coordinate (x + 0.5) / 2 - 0.5. Column 0 gives -0.25,
        // clamped to coarse cell 0 with t = 0; column 1 gives 0.25, between cells 0 and 1 with t =
        // 0.25; at width 4, column 3 gives 1.25 and both ends are cell 1.
        const float fx = (float(x) + 0.5f) / 2.0f - 0.5f;
        const int x0 = std::max(0, std::min(cw - 1, int(std::floor(fx))));
        columnX0[size_t(x)] = x0;
        columnX1[size_t(x)] = std::min(cw - 1, x0 + 1);
        columnT[size_t(x)] = std::max(0.0f, std::min(1.0f, fx - float(x0)));
    }
#if KORVOHDR_X86_DISPATCH
    // The buffers hold two coarse rows already interpolated along the fine columns, and are sized
    // only when AVX2 is used.
    std::vector<float> across[2] = {std::vector<float>(avx2 ? size_t(value.width) : 0),
                                    std::vector<float>(avx2 ? size_t(value.width) : 0)};
    // -1 marks a buffer that holds no row yet.
    int acrossRow[2] = {-1, -1};
#endif
    for (int y = 0; y < value.height; ++y) {
        // Fine cell centres in coarse cell coordinates.
        const float fy = (float(y) + 0.5f) / 2.0f - 0.5f;
        const int y0 = std::max(0, std::min(ch - 1, int(std::floor(fy))));
        const int y1 = std::min(ch - 1, y0 + 1);
        const float ty = std::max(0.0f, std::min(1.0f, fy - float(y0)));
        const float* coarse0 = coarseValue.row(y0);
        const float* coarse1 = coarseValue.row(y1);
        float* values = value.row(y);
        float* weights = weight.row(y);
#if KORVOHDR_X86_DISPATCH
        if (avx2) {
            // Each coarse row's interpolation along the fine columns serves
            // up to four fine rows: worked out once while they need it.
            for (const int r : {y0, y1})
                if (acrossRow[0] != r && acrossRow[1] != r) {
                    // The slot holding a row this fine row still needs is kept, and the other is
                    // overwritten. At y = 3 (coarse rows 1 and 2), slot 0 holds row 0 and slot 1
                    // holds row 1, so row 2 replaces row 0.
                    const int slot = acrossRow[0] == y0 || acrossRow[0] == y1 ? 1 : 0;
                    acrossRowAvx2(coarseValue.row(r), columnX0.data(), columnX1.data(), columnT.data(), value.width,
                                  across[slot].data());
                    acrossRow[slot] = r;
                }
            // Both needed rows are in the buffers now; these pick the one for y0 and the one for
            // y1, which may be the same.
            const float* across0 = across[acrossRow[0] == y0 ? 0 : 1].data();
            const float* across1 = across[acrossRow[0] == y1 ? 0 : 1].data();
            pushAcrossAvx2(across0, across1, coarse0, coarse1, columnX0.data(), columnX1.data(), columnT.data(), ty,
                           value.width, values, weights);
            continue;
        }
#endif
        pushRow(coarse0, coarse1, columnX0.data(), columnX1.data(), columnT.data(), ty, 0, value.width, values,
                weights);
    }
}
