/*
 * Reduces a grey picture to the rounded means of its 8 x 8 blocks, taking rows in bands from the
 * top: m_sums holds one running sum per block column until a block row is complete, then its means
 * go into m_means and the sums are cleared. SIMD adds whole blocks, addRemainingBlocks() the rest.
 * start() must come first, bands must follow each other from row 0, and means() gives the image
 * only after the last row.
 */
#include "core/batch/grey_block_means.h"

#include "core/common/cpu_features.h"
#include "core/common/grey_image.h"

#include <algorithm>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if KORVOHDR_X86_DISPATCH
// Four blocks a load: one AVX2 sum of absolute differences adds 32 bytes,
// the sums of four blocks kept in a register row after row.
KORVOHDR_TARGET_AVX2 int addFoursOfEight(const uchar* const* rows, int count, int blocks,
                                         std::uint32_t* sums)
{
    int b = 0;
    for (; b + 4 <= blocks; b += 4) {
        __m256i four = _mm256_setzero_si256();
        for (int r = 0; r < count; ++r) {
            // Each row's 32 bytes from column 8 * b hold four blocks; the sum of absolute
            // differences against zero leaves one 64-bit sum per block.
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + 8 * b));
            four = _mm256_add_epi64(four, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
        }
        // At most 8 rows of 8 greys, 16320, so the low 32 bits hold the whole sum.
        sums[b] += std::uint32_t(_mm256_extract_epi64(four, 0));
        sums[b + 1] += std::uint32_t(_mm256_extract_epi64(four, 1));
        sums[b + 2] += std::uint32_t(_mm256_extract_epi64(four, 2));
        sums[b + 3] += std::uint32_t(_mm256_extract_epi64(four, 3));
    }
    return b;
}
#endif

} // namespace

int addBandOfEight(const uchar* const* rows, int count, int blocks, std::uint32_t* sums)
{
    int b = 0;
#if KORVOHDR_X86_DISPATCH
    // Checked once per process.
    static const bool avx2 = korvohdr::cpuHasAvx2();
    if (avx2)
        b = addFoursOfEight(rows, count, blocks, sums);
#endif
#if defined(__SSE2__)
    // Goes on from the first block the AVX2 loop left, two blocks per 16-byte load.
    for (; b + 2 <= blocks; b += 2) {
        __m128i pair = _mm_setzero_si128();
        for (int r = 0; r < count; ++r) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + 8 * b));
            pair = _mm_add_epi64(pair, _mm_sad_epu8(bytes, _mm_setzero_si128()));
        }
        sums[b] += std::uint32_t(_mm_cvtsi128_si32(pair));
        // The upper 64-bit half holds the second block's sum.
        sums[b + 1] += std::uint32_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(pair, pair)));
    }
    return b;
#else
    (void)rows;
    (void)count;
    (void)sums;
    // Without SSE2 nothing is added here and addRemainingBlocks() sums every block.
    return b;
#endif
}

bool GreyBlockMeans::start(int width, int height)
{
    m_width = width;
    m_height = height;
    m_rowsAdded = 0;
    // Example: width 20 gives three block columns, the last four pixels wide.
    m_means = newGreyImage((width + 7) / 8, (height + 7) / 8);
    if (m_means.isNull())
        return false;
    m_sums.assign(size_t(m_means.width()), 0u);
    return true;
}

void GreyBlockMeans::addRows(const QImage& grey, int y0, int y1)
{
    if (y0 < y1 && y1 <= grey.height())
        addRows(grey.constScanLine(y0), grey.bytesPerLine(), y0, y1);
}

void GreyBlockMeans::addRows(const uchar* first, qsizetype stride, int y0, int y1)
{
    // Bands that skip or repeat rows, or come before start(), are ignored.
    if (m_means.isNull() || y0 != m_rowsAdded || y1 > m_height)
        return;
    const int reducedWidth = m_means.width();
    for (int top = y0; top < y1;) {
        const int blockRow = top / 8;
        const int bottom = std::min(y1, blockRow * 8 + 8);
        // A band never spans more than one block row, so it has at most eight rows.
        const uchar* rows[8];
        for (int y = top; y < bottom; ++y)
            rows[y - top] = first + qsizetype(y - y0) * stride;
        const int whole = addBandOfEight(rows, bottom - top, m_width / 8, m_sums.data());
        for (int y = top; y < bottom; ++y)
            addRemainingBlocks(rows[y - top], m_width, 8, whole, reducedWidth, m_sums.data());
        top = bottom;
        m_rowsAdded = bottom;
        if (bottom % 8 != 0 && bottom != m_height)
            continue; // the block row goes on in the next band
        const int rowsInBlock = bottom - blockRow * 8;
        uchar* target = m_means.scanLine(blockRow);
        for (int bx = 0; bx < reducedWidth; ++bx) {
            // Example: width 20, bx = 2, a full block row: (20 - 16) * 8 = 32 greys.
            const std::uint32_t count =
                std::uint32_t((std::min(m_width, (bx + 1) * 8) - bx * 8) * rowsInBlock);
            // Adding half the count rounds to the nearest integer.
            target[bx] = uchar((m_sums[size_t(bx)] + count / 2) / count);
            // Cleared for the next block row.
            m_sums[size_t(bx)] = 0;
        }
    }
}

QImage GreyBlockMeans::means() const
{
    return m_rowsAdded == m_height ? m_means : QImage();
}
