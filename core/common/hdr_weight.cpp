/*
 * Gives a merge weight that peaks at 1 for mid lightness, and tabulates it by the sum of a pixel's
 * largest and smallest channel.
 */
#include "core/common/hdr_weight.h"

#include <QtGui/QColor>

#include <cmath>

float hdrWeightOfLightness(float lightness)
{
    const float t = lightness - 0.5f;
    const float e = -t * t;
    return float(std::exp(double(e)));
}

const float* hdrWeightTable()
{
    // Built once, thread-safe by the rules of function-local statics.
    static const struct Table {
        float w[kHdrWeightTableSize];
        Table()
        {
            for (int sum = 0; sum < kHdrWeightTableSize; ++sum) {
                // A sum above 255 is split as 255 plus the rest, so 300 becomes (255, 45, 45); a
                // sum up to 255 becomes (sum, 0, 0).
                const int largest = sum < 255 ? sum : 255;
                const int smallest = sum - largest;
                const float lightness =
                    float(QColor::fromRgb(largest, smallest, smallest).lightnessF());
                w[sum] = hdrWeightOfLightness(lightness);
            }
        }
    } table;
    return table.w;
}
