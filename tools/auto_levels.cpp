/*
 * Stretches each colour channel of an image to the full 0–255 range. It counts a histogram per
 * channel, finds a low and a high level by skipping 0.5 % of the pixels from each end, and turns
 * each pair of levels into a lookup table. Every pixel is then rewritten through the three tables,
 * with alpha carried over unchanged.
 */
#include "auto_levels.h"

#include <QtGui/QColor>

#include <array>
#include <cstdint>

namespace {

using Histogram = std::array<qint64, 256>;

struct Range {
    int low = 0;
    int high = 255;
};

// The smallest value v such that more than `count` pixels lie at or below v.
int levelAbove(const Histogram& histogram, qint64 count)
{
    qint64 seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (seen > count)
            return v;
    }
    // Reached only when the histogram holds no more than `count` pixels in total.
    return 255;
}

// The largest value v such that more than `count` pixels lie at or above v.
int levelBelow(const Histogram& histogram, qint64 count)
{
    qint64 seen = 0;
    for (int v = 255; v >= 0; --v) {
        seen += histogram[v];
        if (seen > count)
            return v;
    }
    return 0;
}

std::array<quint8, 256> stretchTable(const Range& range)
{
    std::array<quint8, 256> table{};
    for (int v = 0; v < 256; ++v) {
        // Crossed or equal levels, as in a picture where every pixel has one value, give the
        // identity table.
        if (range.high <= range.low) {
            table[v] = quint8(v);
            continue;
        }
        // Rounds to nearest by adding half the divisor: low 10, high 20, v 15 gives (2550 + 10) /
        // 20 = 128 for the exact 127.5.
        const int scaled = ((v - range.low) * 255 * 2 + (range.high - range.low)) / (2 * (range.high - range.low));
        table[v] = quint8(v <= range.low ? 0 : v >= range.high ? 255 : scaled);
    }
    return table;
}

} // namespace

QImage autoLevels(const QImage& image)
{
    if (image.isNull())
        return QImage();

    // A 32-bit format lets each scanline be read and written as an array of QRgb below.
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage result = image.convertToFormat(format);
    const int width = result.width();
    const int height = result.height();

    std::array<Histogram, 3> histograms{};
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(result.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            ++histograms[0][qRed(row[x])];
            ++histograms[1][qGreen(row[x])];
            ++histograms[2][qBlue(row[x])];
        }
    }

    // 0.5 % of the pixels at each end are treated as outliers.
    const qint64 clipped = qint64(width) * height * 5 / 1000;
    // Each table is filled by the loop that follows, so it needs no zeroing.
    std::array<std::array<quint8, 256>, 3> tables;
    for (int c = 0; c < 3; ++c)
        tables[c] = stretchTable({levelAbove(histograms[c], clipped), levelBelow(histograms[c], clipped)});

    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(tables[0][qRed(p)], tables[1][qGreen(p)], tables[2][qBlue(p)], qAlpha(p));
        }
    }
    return result;
}
