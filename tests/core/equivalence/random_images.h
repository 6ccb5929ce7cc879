#ifndef KORVOHDR_TESTS_RANDOM_IMAGES_H
#define KORVOHDR_TESTS_RANDOM_IMAGES_H

#include <QtCore/QSize>
#include <QtCore/QVector>
#include <QtGui/QImage>

#include <random>

// Pictures whose every byte is drawn at random (colour tables too), for the
// formats that take any byte pattern; float formats are converted from random
// 32-bit words instead, as random bytes would hold NaNs.
inline QImage randomImage(QSize size, QImage::Format format, std::mt19937& rng)
{
    const bool floats = format == QImage::Format_RGBX16FPx4 || format == QImage::Format_RGBA16FPx4
        || format == QImage::Format_RGBA16FPx4_Premultiplied
        || format == QImage::Format_RGBX32FPx4 || format == QImage::Format_RGBA32FPx4
        || format == QImage::Format_RGBA32FPx4_Premultiplied;
    QImage image(size, floats ? QImage::Format_ARGB32 : format);
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono
        || image.format() == QImage::Format_MonoLSB) {
        QVector<QRgb> table(image.format() == QImage::Format_Indexed8 ? 256 : 2);
        for (QRgb& entry : table)
            entry = QRgb(rng());
        image.setColorTable(table);
    }
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
            row[i] = uchar(rng());
    }
    return floats ? image.convertToFormat(format) : image;
}

// A scene of soft blobs and fine texture, seen through a window moved by
// `shift` and brightened by `gain`: neighbouring exposures of such scenes have
// a real offset for the alignment to find.
inline QImage shiftedScene(QSize size, QPoint shift, double gain, quint32 seed,
                           QImage::Format format = QImage::Format_RGB32)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Blob { double x, y, r, v; };
    QVector<Blob> blobs(24);
    for (Blob& b : blobs)
        b = {unit(rng) * size.width(), unit(rng) * size.height(),
             4.0 + unit(rng) * 0.3 * (size.width() + size.height()), unit(rng) * 200.0};
    std::mt19937 noise(seed * 7u + 1u);
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const double sx = x - shift.x();
            const double sy = y - shift.y();
            double v = 20.0 + 10.0 * (((int(sx) / 3) ^ (int(sy) / 3)) & 3);
            for (const Blob& b : blobs) {
                const double d2 = (sx - b.x) * (sx - b.x) + (sy - b.y) * (sy - b.y);
                if (d2 < b.r * b.r)
                    v += b.v * (1.0 - d2 / (b.r * b.r));
            }
            v = v * gain + double(noise() % 3);
            const int c = v < 0.0 ? 0 : v > 255.0 ? 255 : int(v);
            image.setPixel(x, y, qRgb(c, (c * 7) / 8, (c * 3) / 4 + 10 > 255 ? 255 : (c * 3) / 4 + 10));
        }
    }
    return image;
}

#endif // KORVOHDR_TESTS_RANDOM_IMAGES_H
