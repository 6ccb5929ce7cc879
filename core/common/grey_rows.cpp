/*
 * Converts 32-bit exposures into the Indexed8 grey images that alignment thresholds. greyRow fills
 * one row, with the AVX2 code when asked and the scalar loop for whatever it leaves; greyImage
 * runs it over all rows in parallel into a fresh image from newGreyImage.
 */
#include "core/common/grey_image.h"

#include "core/common/cpu_features.h"
#include "core/common/grey_words.h"
#include "core/common/parallel_rows.h"

#include <QtCore/QVector>

#include <algorithm>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// Entry i is opaque (i, i, i), so each byte of the image shows as its own grey level.
QVector<QRgb> greyColourTable()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u + QRgb(i) * 0x010101u;
    return table;
}

void greyRowScalar(const QRgb* src, int begin, int end, uchar* dst)
{
    for (int x = begin; x < end; ++x)
        dst[x] = uchar(greyOfWord(src[x]));
}

#if KORVOHDR_X86_DISPATCH
// 32 pixels a step, packed down to bytes in pixel order; the sums (at most
// 8160) are shifted once packed to 16 bits, two shifts a step instead of four.
KORVOHDR_TARGET_AVX2 int greyRowAvx2(const QRgb* src, int width, uchar* dst)
{
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i sums[4];
        for (int i = 0; i < 4; ++i) {
            sums[i] = greySumsOfEightWords(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x + 8 * i)));
        }
        // Packing 32-bit sums by 128-bit lane interleaves them: after the byte pack the dwords
        // hold s0[0..3], s1[0..3], s2[0..3], s3[0..3], s0[4..7], s1[4..7], s2[4..7], s3[4..7], and
        // `order` puts them back into pixel order.
        const __m256i low = _mm256_srli_epi16(_mm256_packus_epi32(sums[0], sums[1]), 5);
        const __m256i high = _mm256_srli_epi16(_mm256_packus_epi32(sums[2], sums[3]), 5);
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
    // The pixels from x on, fewer than 32, are left for greyRowScalar.
    return x;
}
#endif

} // namespace

void greyRow(const QRgb* src, int width, uchar* dst, bool avx2)
{
    int done = 0;
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        done = greyRowAvx2(src, width, dst);
#else
    (void)avx2;
#endif
    greyRowScalar(src, done, width, dst);
}

QImage newGreyImage(int width, int height)
{
    QImage grey(width, height, QImage::Format_Indexed8);
    if (!grey.isNull())
        grey.setColorTable(greyColourTable());
    return grey;
}

QImage greyImage(const QImage& exposure)
{
    const int w = exposure.width();
    const int h = exposure.height();
    QImage grey = newGreyImage(w, h);
    // A null image, from memory running out, is returned as it is.
    if (grey.isNull())
        return grey;
    const bool avx2 = korvohdr::cpuHasAvx2();
    uchar* const bits = grey.bits();
    const qsizetype stride = grey.bytesPerLine();
    // The last argument hands parallelForRows about 2^15 pixels' worth of rows, e.g. 8 rows at a
    // width of 4000.
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)), w, bits + y * stride,
                    avx2);
    }, std::max(1, (1 << 15) / std::max(1, w)));
    return grey;
}
