/*
 * Checks that combineExposures16Cpu gives exactly the pixels of a plain weighted mean written out
 * here. Random brackets mixing 8-bit RGB32 and 16-bit RGBX64 exposures, some translated, go
 * through both, and the whole images are compared. The plain loop looks each weight up by largest
 * plus smallest channel, in the table for the exposure's depth, and sums in exposure order.
 */
#include "core/merge/hdr_combine16_cpu.h"
#include "core/common/hdr_weight.h"
#include "random_images.h"

#include <QtTest/QTest>

#include <algorithm>
#include <random>

namespace {

// The 16-bit mean pixel by pixel as documented: exposure k read at
// (x - dx, y - dy), black outside; c * w and w summed in exposure order;
// each channel rounded to the nearest 16-bit value.
QImage plainCombine16(const QList<QImage>& exposures, const QVector<QPoint>& offsets)
{
    // The bounds test uses the first exposure's size, so every exposure is read as if it had that
    // size.
    const QSize size = exposures.first().size();
    QImage result(size, QImage::Format_RGBX64);
    const float* weight8 = hdrWeightTable();
    const float* weight16 = hdrWeightTable16();
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            float r = 0.0f, g = 0.0f, b = 0.0f, w = 0.0f;
            for (int k = 0; k < exposures.size(); ++k) {
                const QImage& e = exposures[k];
                const bool deep = e.format() == QImage::Format_RGBX64;
                const int sx = x - offsets[k].x(), sy = y - offsets[k].y();
                int c[3] = {0, 0, 0};
                // Uncovered pixels are not skipped: they add black with the table's weight for sum
                // 0, so they pull the mean down rather than drop out of it.
                if (sx >= 0 && sy >= 0 && sx < size.width() && sy < size.height()) {
                    if (deep) {
                        const QRgba64 p = reinterpret_cast<const QRgba64*>(e.constScanLine(sy))[sx];
                        c[0] = p.red(), c[1] = p.green(), c[2] = p.blue();
                    } else {
                        const QRgb p = reinterpret_cast<const QRgb*>(e.constScanLine(sy))[sx];
                        c[0] = qRed(p), c[1] = qGreen(p), c[2] = qBlue(p);
                    }
                }
                const int largest = std::max(c[0], std::max(c[1], c[2]));
                const int smallest = std::min(c[0], std::min(c[1], c[2]));
                const float weight = (deep ? weight16 : weight8)[largest + smallest];
                // Multiplying by 257 spreads 8 bits over 16: 255 becomes 65535 and 128 becomes
                // 32896.
                const int scale = deep ? 1 : 257;
                const float pr = float(c[0] * scale) * weight;
                const float pg = float(c[1] * scale) * weight;
                const float pb = float(c[2] * scale) * weight;
                // Each sum grows one exposure at a time, so float rounding follows the order the
                // exposures are given in.
                r = r + pr;
                g = g + pg;
                b = b + pb;
                w = w + weight;
            }
            const auto rounded = [w](float sum) {
                // Adding 0.5 and truncating rounds to nearest, e.g. 1000.6 gives 1001; the clamp
                // keeps the result within 0..65535.
                return quint16(std::min(65535.0f, std::max(0.0f, sum / w + 0.5f)));
            };
            reinterpret_cast<QRgba64*>(result.scanLine(y))[x] =
                QRgba64::fromRgba64(rounded(r), rounded(g), rounded(b), 65535);
        }
    }
    return result;
}

} // namespace

// The 16-bit combination, on whichever path this processor takes (the test
// runs again with KORVOHDR_NO_SIMD=1), gives the bits of the plain loop.
class Merge16EquivalenceTest : public QObject
{
    Q_OBJECT

private slots:
    // Four sizes, three counts, unshifted and shifted: 24 rows.
    void randomPictures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("shifted");
        for (const QSize& size : {QSize(1, 1), QSize(7, 3), QSize(37, 13), QSize(129, 65)}) {
            for (int n : {2, 5, 9}) {
                for (bool shifted : {false, true})
                    QTest::addRow("%dx%d n=%d%s", size.width(), size.height(), n,
                                  shifted ? " shifted" : "")
                        << size << n << shifted;
            }
        }
    }

    // 8-bit and 16-bit exposures mixed, translated by up to 9 pixels.
    void randomPictures()
    {
        QFETCH(QSize, size);
        QFETCH(int, count);
        QFETCH(bool, shifted);
        std::mt19937 rng(quint32(size.width() * 100 + size.height() * 10 + count));
        QList<QImage> exposures;
        QList<const QImage*> pointers;
        QVector<QPoint> offsets;
        for (int k = 0; k < count; ++k) {
            // Even k are 8-bit and odd k 16-bit, so even two exposures mix both depths.
            const QImage::Format format = k % 2 ? QImage::Format_RGBX64 : QImage::Format_RGB32;
            QImage image = randomImage(size, format, rng);
            if (format == QImage::Format_RGBX64) // the unused channel of RGBX is opaque
                image = image.convertToFormat(QImage::Format_RGBA64).convertToFormat(format);
            exposures.append(image);
            // rng() % 19 - 9 gives offsets from -9 to 9 on each axis.
            offsets.append(shifted ? QPoint(int(rng() % 19) - 9, int(rng() % 19) - 9) : QPoint());
        }
        // Pointers are taken only once the list is complete and unchanged, so they stay valid
        // during the combination.
        for (const QImage& e : exposures)
            pointers.append(&e);
        QImage result(size, QImage::Format_RGBX64);
        combineExposures16Cpu(pointers, offsets, result);
        QCOMPARE(result, plainCombine16(exposures, offsets));
    }
};

QTEST_GUILESS_MAIN(Merge16EquivalenceTest)
#include "tst_merge16_equivalence.moc"
