#include "core/common/grey_image.h"

#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <QtCore/QVector>

#include <algorithm>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

QVector<QRgb> greyColourTable()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u + QRgb(i) * 0x010101u;
    return table;
}

inline uchar greyOf(QRgb p)
{
    return uchar((11 * int((p >> 16) & 0xFF) + 16 * int((p >> 8) & 0xFF) + 5 * int(p & 0xFF)) >> 5);
}

void greyRowScalar(const QRgb* src, int begin, int end, uchar* dst)
{
    for (int x = begin; x < end; ++x)
        dst[x] = greyOf(src[x]);
}

#if KORVOHDR_X86_DISPATCH
// 32 pixels a step: 11 R + 5 B with one multiply-add of the 16-bit halves,
// 16 G as a shift, then packed down to bytes in pixel order.
KORVOHDR_TARGET_AVX2 int greyRowAvx2(const QRgb* src, int width, uchar* dst)
{
    const __m256i redBlueMask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i redBlueWeights = _mm256_set1_epi32((11 << 16) | 5);
    const __m256i greenMask = _mm256_set1_epi32(0x0FF0);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i grey[4];
        for (int i = 0; i < 4; ++i) {
            const __m256i p =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x + 8 * i));
            const __m256i redBlue =
                _mm256_madd_epi16(_mm256_and_si256(p, redBlueMask), redBlueWeights);
            const __m256i green = _mm256_and_si256(_mm256_srli_epi32(p, 4), greenMask);
            grey[i] = _mm256_srli_epi32(_mm256_add_epi32(redBlue, green), 5);
        }
        const __m256i low = _mm256_packus_epi32(grey[0], grey[1]);
        const __m256i high = _mm256_packus_epi32(grey[2], grey[3]);
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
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
    if (grey.isNull())
        return grey;
    const bool avx2 = korvohdr::cpuHasAvx2();
    uchar* const bits = grey.bits();
    const qsizetype stride = grey.bytesPerLine();
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)), w, bits + y * stride,
                    avx2);
    }, std::max(1, (1 << 15) / std::max(1, w)));
    return grey;
}
