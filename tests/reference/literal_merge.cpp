/*
 * Builds the reference merge by weighting each exposure's pixels by how close their lightness is
 * to 0.5. The weighted channels and the weight are summed per pixel in a float buffer, and the
 * weight is divided out at the end. Lightness 0.5 weighs 1, while black or white weighs
 * exp(-0.25), about 0.78.
 */
#include "reference/literal_merge.h"

#include <QtGui/QColor>

#include <cmath>
#include <vector>

namespace reference {

QImage literalCombine(const QList<QImage>& exposures)
{
    const int width = exposures.first().width();
    const int height = exposures.first().height();
    QImage result(width, height, QImage::Format_RGB32);

    std::vector<float> sums(size_t(4) * size_t(width) * size_t(height), 0.0f);
    for (const QImage& exposure : exposures) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const QColor colour(exposure.pixel(x, y));
                const float lightness = float(colour.lightnessF());
                const float t = lightness - 0.5f;
                const float e = -t * t;
                const float w = float(std::exp(double(e)));
                float* pixel = &sums[4 * (size_t(y) * size_t(width) + size_t(x))];
                pixel[0] += float(colour.red()) * w;
                pixel[1] += float(colour.green()) * w;
                pixel[2] += float(colour.blue()) * w;
                pixel[3] += w;
            }
        }
    }

    // 2^-10 is added before truncation so that a quotient falling just short of an integer through
    // float rounding still truncates to it; a black and a white exposure average 127.5 and give
    // 127.
    const float tolerance = 0.0009765625f;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float* pixel = &sums[4 * (size_t(y) * size_t(width) + size_t(x))];
            const int r = int(pixel[0] / pixel[3] + tolerance);
            const int g = int(pixel[1] / pixel[3] + tolerance);
            const int b = int(pixel[2] / pixel[3] + tolerance);
            result.setPixel(x, y, QColor::fromRgb(r, g, b, 255).rgb());
        }
    }
    return result;
}

} // namespace reference
