/*
 * Learns a non-decreasing curve predicting one value from another out of a 256 x 256 joint
 * histogram. A row pass takes each row's total count and median column; an AVX2 version chosen at
 * run time works out the same sums in vector lanes. monotoneMedians then pools neighbouring
 * medians that fall out of order, weighted by their counts, and fills the rows with no count by
 * linear bridging between known rows.
 */
#include "core/deghost/monotone_median.h"

#include "core/common/cpu_features.h"

#include <cstddef>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// Each row's count (`weight`) and the median column of its counts, where it
// has any.
void rowMedians(const std::uint32_t* joint, std::array<double, 256>& median, std::array<double, 256>& weight)
{
    for (int a = 0; a < 256; ++a) {
        const std::uint32_t* row = joint + size_t(a) * 256;
        // Summed in 32 bits (twice the lanes of a 64-bit sum): the table's
        // counts sum below 2^32.
        std::uint32_t total = 0;
        for (int b = 0; b < 256; ++b)
            total += row[b];
        weight[size_t(a)] = double(total);
        // An empty row keeps median 0 and weight 0, and monotoneMedians skips it.
        if (total == 0)
            continue;
        // The first grey whose running count reaches half: found sixteen
        // greys a step (a sum that vectorises), then within those sixteen.
        std::uint64_t running = 0;
        int b = 0;
        // Stops before the first block that would reach half, and the fine walk enters it: with
        // one count of 10 at column 5, block 0 already reaches half, and the walk stops at b = 5.
        for (; b + 16 < 256; b += 16) {
            std::uint32_t block = 0;
            for (int u = b; u < b + 16; ++u)
                block += row[u];
            if (2 * (running + block) >= std::uint64_t(total))
                break;
            running += block;
        }
        // The running count reaches the total by column 255, so the walk always stops inside the
        // row.
        for (; b < 256; ++b) {
            running += row[b];
            if (2 * running >= std::uint64_t(total))
                break;
        }
        median[size_t(a)] = b;
    }
}

#if KORVOHDR_X86_DISPATCH
KORVOHDR_TARGET_AVX2 inline __attribute__((always_inline)) std::uint32_t sumLanesAvx2(__m256i v)
{
    // Folds the eight lanes to four, then two, then one.
    const __m128i four = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i two = _mm_add_epi32(four, _mm_unpackhi_epi64(four, four));
    return std::uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(two, _mm_shuffle_epi32(two, 1))));
}

// The same: a row's sixteen blocks of sixteen counts summed once, for its
// count and for the walk to its median (the same 32-bit sums).
KORVOHDR_TARGET_AVX2 void rowMediansAvx2(const std::uint32_t* joint, std::array<double, 256>& median,
                                         std::array<double, 256>& weight)
{
    for (int a = 0; a < 256; ++a) {
        const std::uint32_t* row = joint + size_t(a) * 256;
        // blocks[k] holds, in eight lanes, the sums of columns 16k .. 16k + 15.
        __m256i blocks[16];
        __m256i all = _mm256_setzero_si256();
        for (int k = 0; k < 16; ++k) {
            blocks[k] = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16 * k)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16 * k + 8)));
            all = _mm256_add_epi32(all, blocks[k]);
        }
        const std::uint32_t total = sumLanesAvx2(all);
        weight[size_t(a)] = double(total);
        if (total == 0)
            continue;
        std::uint64_t running = 0;
        int k = 0;
        // Goes only up to block 15: the fine walk then searches at most the last sixteen columns.
        for (; k < 15; ++k) {
            const std::uint32_t block = sumLanesAvx2(blocks[k]);
            if (2 * (running + block) >= std::uint64_t(total))
                break;
            running += block;
        }
        int b = 16 * k;
        for (; b < 256; ++b) {
            running += row[b];
            if (2 * running >= std::uint64_t(total))
                break;
        }
        median[size_t(a)] = b;
    }
}
#endif

} // namespace

std::array<float, 256> monotoneMedians(const std::uint32_t* joint)
{
    std::array<double, 256> median{};
    std::array<double, 256> weight{};
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2())
        rowMediansAvx2(joint, median, weight);
    else
        rowMedians(joint, median, weight);
#else
    rowMedians(joint, median, weight);
#endif
    // A run of rows first .. last whose medians are pooled into one count-weighted mean.
    struct Block { double mean, weight; int first, last; };
    std::vector<Block> blocks;
    for (int a = 0; a < 256; ++a) {
        if (weight[size_t(a)] <= 0.0)
            continue;
        blocks.push_back({median[size_t(a)], weight[size_t(a)], a, a});
        // Merges while the block below has the higher mean: medians 10 (weight 1) then 6 (weight
        // 3) pool to (10 + 18) / 4 = 7, and the merge cascades downward.
        while (blocks.size() > 1 && blocks[blocks.size() - 2].mean > blocks.back().mean) {
            const Block top = blocks.back();
            blocks.pop_back();
            Block& below = blocks.back();
            const double w = below.weight + top.weight;
            below.mean = (below.mean * below.weight + top.mean * top.weight) / w;
            below.weight = w;
            below.last = top.last;
        }
    }
    std::array<float, 256> curve{};
    // With no counts at all, the identity.
    if (blocks.empty()) {
        for (int a = 0; a < 256; ++a)
            curve[size_t(a)] = float(a);
        return curve;
    }
    std::array<double, 256> known;
    known.fill(-1.0);
    // Only rows with counts take their block's mean; the empty rows are bridged below.
    for (const Block& block : blocks)
        for (int a = block.first; a <= block.last; ++a)
            if (weight[size_t(a)] > 0.0)
                known[size_t(a)] = block.mean;
    int previous = -1;
    for (int a = 0; a < 256; ++a) {
        if (known[size_t(a)] < 0.0)
            continue;
        // Before the first known row, the curve is held at that row's value.
        if (previous < 0) {
            for (int u = 0; u <= a; ++u)
                curve[size_t(u)] = float(known[size_t(a)]);
        } else {
            for (int u = previous + 1; u <= a; ++u) {
                // Bridging known[10] = 20 to known[14] = 28 gives curve[12] = 24.
                const double t = double(u - previous) / double(a - previous);
                curve[size_t(u)] = float(known[size_t(previous)] * (1.0 - t) + known[size_t(a)] * t);
            }
        }
        previous = a;
    }
    // Beyond the last known row, the curve is held flat.
    for (int u = previous + 1; u < 256; ++u)
        curve[size_t(u)] = float(known[size_t(previous)]);
    return curve;
}
