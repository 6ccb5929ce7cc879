#include "core/common/hdr_weight.h"

#include <QtGui/QColor>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>

// The merge looks the weight up by the sum of a pixel's largest and smallest
// channel. That is only right if QColor's lightness of an 8-bit pixel depends
// on nothing else, which this checks for every 8-bit pixel there is.
class WeightTableTest : public QObject
{
    Q_OBJECT

private slots:
    void tableGivesTheWeightOfEveryPixel()
    {
        const float* table = hdrWeightTable();
        qint64 mismatches = 0;
        for (int r = 0; r < 256; ++r) {
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b) {
                    const QColor colour(qRgb(r, g, b));
                    const float lightness = float(colour.lightnessF());
                    const float t = lightness - 0.5f;
                    const float e = -t * t;
                    const float w = float(std::exp(double(e)));
                    const int sum = std::max({r, g, b}) + std::min({r, g, b});
                    if (w != table[sum] && mismatches++ < 5)
                        qWarning("weight of (%d, %d, %d) is %.9g, table %.9g", r, g, b, double(w),
                                 double(table[sum]));
                }
            }
        }
        QCOMPARE(mismatches, qint64(0));
    }

    // Single- and double-precision exp round to the same float here, so the
    // table does not depend on which of the two a compiler picks.
    void floatAndDoubleExpAgree()
    {
        for (int sum = 0; sum < kHdrWeightTableSize; ++sum) {
            const int largest = std::min(sum, 255);
            const float lightness =
                float(QColor::fromRgb(largest, sum - largest, sum - largest).lightnessF());
            const float t = lightness - 0.5f;
            const float e = -t * t;
            QCOMPARE(std::exp(e), hdrWeightTable()[sum]);
        }
    }
};

QTEST_GUILESS_MAIN(WeightTableTest)
#include "tst_weight_table.moc"
