#include "core/align/mtb_align.h"

#include "core/common/parallel_rows.h"

#include <QtCore/QVector>

namespace {

QVector<QRgb> greyColourTable()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u + QRgb(i) * 0x010101u;
    return table;
}

} // namespace

QImage greyImage(const QImage& exposure)
{
    const int w = exposure.width();
    const int h = exposure.height();
    QImage grey(w, h, QImage::Format_Indexed8);
    if (grey.isNull())
        return grey;
    grey.setColorTable(greyColourTable());
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(exposure.constScanLine(y));
            uchar* dst = grey.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const QRgb p = src[x];
                dst[x] = uchar((11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) >> 5);
            }
        }
    });
    return grey;
}

int greyThreshold(const QImage& grey, double percentile)
{
    const int w = grey.width();
    const int h = grey.height();
    qint64 bins[256] = {};
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < w; ++x)
            ++bins[row[x]];
    }
    const double inverse = 1.0 / (double(w) * double(h));
    double cumulative = 0.0;
    for (int g = 0; g < 256; ++g) {
        cumulative = double(bins[g]) * inverse + cumulative;
        if (percentile <= cumulative)
            return g;
    }
    return 255;
}

QImage halveGrey(const QImage& grey)
{
    return grey.scaled(qRound(grey.width() / 2.0), qRound(grey.height() / 2.0),
                       Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
