/*
 * Turns 32-bit exposures into 8-bit indexed grey images and halves those images for the alignment
 * pyramid. greyImage converts the rows in parallel with greyRow. halveGrey copies one source pixel
 * per output pixel at the positions halfSampleIndices picks, and gives each level the same
 * 256-entry grey colour table.
 */
#include "core/align/mtb_align.h"

#include "core/align/bit_pyramid.h"
#include "core/align/grey_rows.h"
#include "core/align/half_sampling.h"
#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <QtCore/QVector>

#include <algorithm>

namespace {

QVector<QRgb> greyColourTable()
{
    // Entry i is opaque with red, green and blue all equal to i, since multiplying by 0x010101
    // copies i into all three channels: i = 128 gives 0xFF808080.
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u + QRgb(i) * 0x010101u;
    return table;
}

} // namespace

QImage newGreyImage(int width, int height)
{
    QImage grey(width, height, QImage::Format_Indexed8);
    // The table is set only when allocation succeeded, so a null image goes back unchanged and
    // callers test isNull.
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
    // The CPU check and the row pointer are taken once, before the worker threads start, so each
    // worker writes its rows straight into the shared buffer.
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

QImage halveGrey(const QImage& grey)
{
    const int w = grey.width();
    const int h = grey.height();
    const std::vector<int> columns = halfSampleIndices(w);
    const std::vector<int> rows = halfSampleIndices(h);
    // The halved size is the length of each index list, which is qRound(w / 2.0) per side.
    QImage half(int(columns.size()), int(rows.size()), QImage::Format_Indexed8);
    if (half.isNull())
        return half;
    // The colour table is copied so that every level reads its bytes as the same greys.
    half.setColorTable(grey.colorTable());
    for (int i = 0; i < int(rows.size()); ++i) {
        const uchar* src = grey.constScanLine(rows[size_t(i)]);
        uchar* dst = half.scanLine(i);
        for (size_t j = 0; j < columns.size(); ++j)
            dst[j] = src[columns[j]];
    }
    return half;
}
