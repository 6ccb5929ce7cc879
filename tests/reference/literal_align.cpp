/*
 * Reproduces median-threshold-bitmap alignment step by step on one thread as a reference. Each
 * exposure becomes a grey image, and the grey level at its median splits it into a 0/1 bitmap. A
 * recursive search over halved copies then refines a shift one pixel at a time, from the coarsest
 * level down. literalPairShift joins these steps for two exposures, literalChainedOffsets sums
 * neighbour shifts into offsets onto exposure 0, and literalTranslate applies an offset.
 */
#include "reference/literal_align.h"

#include <QtCore/QVector>

namespace reference {

namespace {

// Bitmaps use one byte per pixel holding 0 or 1; the two-entry colour table shows them as black
// and white, and fill(0) clears them.
QImage newBitmap(int width, int height)
{
    QImage bitmap(width, height, QImage::Format_Indexed8);
    bitmap.setColorTable(QVector<QRgb>{0xFF000000u, 0xFFFFFFFFu});
    bitmap.fill(0);
    return bitmap;
}

// Pixel (x, y) lands at (x + dx, y + dy); pixels pushed past a border are dropped and uncovered
// ones stay 0. For dx = 1, column 0 of the result is 0 and column 1 holds the old column 0.
QImage shiftedBitmap(const QImage& bitmap, int dx, int dy)
{
    const int width = bitmap.width();
    const int height = bitmap.height();
    QImage shifted = newBitmap(width, height);
    for (int y = 0; y < height; ++y) {
        const int ty = y + dy;
        if (ty < 0 || ty >= height)
            continue;
        const uchar* source = bitmap.constScanLine(y);
        uchar* target = shifted.scanLine(ty);
        for (int x = 0; x < width; ++x) {
            const int tx = x + dx;
            if (tx >= 0 && tx < width)
                target[tx] = source[x];
        }
    }
    return shifted;
}

} // namespace

// Counts halvings from the highest set bit of the smaller side, minus six, never below zero. For
// 640 x 480 the smaller side is 480, whose highest bit is 8 (256 <= 480 < 512), giving 2 levels;
// any side under 128 gives 0.
int literalLevels(int width, int height)
{
    const int smaller = width < height ? width : height;
    int highestBit = 0;
    while ((smaller >> (highestBit + 1)) != 0)
        ++highestBit;
    const int levels = highestBit - 6;
    return levels > 0 ? levels : 0;
}

QImage literalGreyImage(const QImage& exposure)
{
    const int width = exposure.width();
    const int height = exposure.height();
    QImage grey(width, height, QImage::Format_Indexed8);
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u + QRgb(i) * 0x010101u;
    grey.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        // Reads each pixel as a 32-bit word, so the exposure must be in a 32-bit format.
        const QRgb* words = reinterpret_cast<const QRgb*>(exposure.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int r = (words[x] >> 16) & 0xFF;
            const int g = (words[x] >> 8) & 0xFF;
            const int b = words[x] & 0xFF;
            // The weights sum to 32, so the shift divides by it exactly; white gives (32 x 255) >>
            // 5 = 255.
            out[x] = uchar((11 * r + 16 * g + 5 * b) >> 5);
        }
    }
    return grey;
}

int literalThreshold(const QImage& grey, double percentile)
{
    int bins[256] = {};
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            ++bins[row[x]];
    }
    // Counts become fractions of the pixel total. For an empty image the division gives infinity
    // and every fraction is NaN, so no level matches and 255 is returned; 255 also comes back if
    // rounding leaves the last fraction below percentile.
    const double inverse = 1.0 / (double(grey.width()) * double(grey.height()));
    double cumulative[256];
    cumulative[0] = bins[0] * inverse;
    for (int g = 1; g < 256; ++g)
        cumulative[g] = bins[g] * inverse + cumulative[g - 1];
    for (int g = 0; g < 256; ++g) {
        if (percentile <= cumulative[g])
            return g;
    }
    return 255;
}

void literalSearchShift(const QImage& grey1, int threshold1, const QImage& grey2,
                        int threshold2, int noise, int level, int& dx, int& dy)
{
    int sx = 0;
    int sy = 0;
    if (level > 0) {
        // qRound rounds odd sizes up: a 101-pixel side halves to 51.
        const QImage half1 = grey1.scaled(qRound(grey1.width() / 2.0), qRound(grey1.height() / 2.0),
                                          Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QImage half2 = grey2.scaled(qRound(grey2.width() / 2.0), qRound(grey2.height() / 2.0),
                                          Qt::IgnoreAspectRatio, Qt::FastTransformation);
        literalSearchShift(half1, threshold1, half2, threshold2, noise, level - 1, sx, sy);
        // The coarse shift is doubled into this level's pixels and then refined below by at most
        // one step in each direction.
        sx *= 2;
        sy *= 2;
    }

    const int width = grey1.width();
    const int height = grey1.height();
    QImage threshold1Bitmap = newBitmap(width, height);
    QImage exclusion1Bitmap = newBitmap(width, height);
    QImage threshold2Bitmap = newBitmap(width, height);
    QImage exclusion2Bitmap = newBitmap(width, height);
    for (int y = 0; y < height; ++y) {
        const uchar* row1 = grey1.constScanLine(y);
        const uchar* row2 = grey2.constScanLine(y);
        uchar* t1 = threshold1Bitmap.scanLine(y);
        uchar* e1 = exclusion1Bitmap.scanLine(y);
        uchar* t2 = threshold2Bitmap.scanLine(y);
        uchar* e2 = exclusion2Bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int p1 = row1[x];
            const int p2 = row2[x];
            t1[x] = p1 >= threshold1 ? 1 : 0;
            // Pixels strictly within noise of the threshold are marked 0 and take no part; with
            // noise 4 and threshold 128 that is grey 125 to 131.
            e1[x] = (threshold1 - noise < p1 && p1 < threshold1 + noise) ? 0 : 1;
            t2[x] = p2 >= threshold2 ? 1 : 0;
            e2[x] = (threshold2 - noise < p2 && p2 < threshold2 + noise) ? 0 : 1;
        }
    }

    int counts[9];
    int index = 0;
    // X runs outer and Y inner, so index 4 is the candidate (sx, sy) itself.
    for (int X = -1; X <= 1; ++X) {
        for (int Y = -1; Y <= 1; ++Y) {
            const int cx = sx + X;
            const int cy = sy + Y;
            const QImage shiftedThreshold = shiftedBitmap(threshold2Bitmap, cx, cy);
            const QImage shiftedExclusion = shiftedBitmap(exclusion2Bitmap, cx, cy);
            QImage difference = newBitmap(width, height);
            for (int y = 0; y < height; ++y) {
                const uchar* t1 = threshold1Bitmap.constScanLine(y);
                const uchar* e1 = exclusion1Bitmap.constScanLine(y);
                const uchar* t2 = shiftedThreshold.constScanLine(y);
                const uchar* e2 = shiftedExclusion.constScanLine(y);
                uchar* out = difference.scanLine(y);
                for (int x = 0; x < width; ++x)
                    out[x] = uchar((t1[x] ^ t2[x]) & e1[x] & e2[x]);
            }
            int count = 0;
            for (int y = 0; y < height; ++y) {
                const uchar* row = difference.constScanLine(y);
                for (int x = 0; x < width; ++x)
                    count += row[x];
            }
            counts[index++] = count;
        }
    }

    // The fewest differences win. Among the candidates tied for the fewest, the
    // unshifted one (the coarse offset) wins; otherwise the first in order.
    int fewest = counts[0];
    for (int i = 1; i < 9; ++i) {
        if (counts[i] < fewest)
            fewest = counts[i];
    }
    if (counts[4] == fewest) {
        dx = sx;
        dy = sy;
        return;
    }
    // Otherwise the first tied candidate in the same X-outer, Y-inner order wins.
    index = 0;
    for (int X = -1; X <= 1; ++X) {
        for (int Y = -1; Y <= 1; ++Y) {
            if (counts[index] == fewest) {
                dx = sx + X;
                dy = sy + Y;
                return;
            }
            ++index;
        }
    }
}

void literalPairShift(const QImage& reference, const QImage& moving, int levels, int& dx, int& dy)
{
    const QImage grey1 = literalGreyImage(reference);
    const QImage grey2 = literalGreyImage(moving);
    const int threshold1 = literalThreshold(grey1, 0.5);
    const int threshold2 = literalThreshold(grey2, 0.5);
    // Both images are split at their median (percentile 0.5), and pixels within 4 grey levels of
    // it are ignored.
    literalSearchShift(grey1, threshold1, grey2, threshold2, 4, levels, dx, dy);
}

QVector<QPoint> literalChainedOffsets(const QList<QImage>& exposures)
{
    const int n = int(exposures.size());
    QVector<QPoint> chained(n, QPoint(0, 0));
    if (n < 2)
        return chained;
    // Every pair uses the level count taken from exposure 0's size.
    const int levels = literalLevels(exposures[0].width(), exposures[0].height());
    QVector<QPoint> pairs(n - 1);
    for (int i = 0; i + 1 < n; ++i) {
        int dx = 0;
        int dy = 0;
        literalPairShift(exposures[i], exposures[i + 1], levels, dx, dy);
        pairs[i] = QPoint(dx, dy);
    }
    // Offsets add along the chain: pairs (1, 0) and (2, -1) give (0, 0), (1, 0) and (3, -1).
    for (int k = 1; k < n; ++k)
        chained[k] = chained[k - 1] + pairs[k - 1];
    return chained;
}

QImage literalTranslate(const QImage& source, int dx, int dy)
{
    const int width = source.width();
    const int height = source.height();
    QImage target(width, height, QImage::Format_ARGB32);
    // Pixels no source pixel reaches stay 0, which is transparent black in ARGB32.
    target.fill(0u);
    for (int y = 0; y < height; ++y) {
        if (y + dy < 0 || y + dy >= height)
            continue;
        const QRgb* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(target.scanLine(y + dy));
        for (int x = 0; x < width; ++x) {
            if (x + dx >= 0 && x + dx < width)
                to[x + dx] = from[x];
        }
    }
    return target;
}

} // namespace reference
