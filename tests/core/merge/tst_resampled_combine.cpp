// The resampled means against their definitions, on rows wider than one
// segment and not a multiple of eight, so that every loop (segments, the
// eight-wide loops and their last few pixels) takes part. Run with and
// without the AVX2 paths (ctest runs both).
#include "core/common/bracket_placement.h"
#include "core/common/hdr_weight.h"
#include "core/common/warped_rows.h"
#include "core/merge/hdr_combine16_cpu.h"
#include "core/merge/resampled_combine.h"
#include "common/resampled_mean16.h"

#include <QtTest/QtTest>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1100, kHeight = 13;

QList<QImage> randomWords(int count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    QList<QImage> exposures;
    for (int k = 0; k < count; ++k) {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x)
                row[x] = qRgb(int(random() % 256), int(random() % 256), int(random() % 256));
        }
        exposures.append(image);
    }
    return exposures;
}

// The first exposure in place, then a roll with a scale, a keystone, a shift
// that leaves most of the picture uncovered, and a perspective whose horizon
// crosses the rows (positions behind the camera, and steps too large to
// interpolate).
BracketPlacement placementOf(const QString& name)
{
    QList<QTransform> t = {QTransform(),
                           QTransform().translate(3.3, -2.6).rotate(-0.35).scale(0.996, 0.996),
                           QTransform(1.0, 0.0, 4e-5, 0.0, 1.0, -3e-5, 0.4, 0.7, 1.0)};
    if (name == QLatin1String("far shift"))
        t.append(QTransform::fromTranslate(900.25, 5.5));
    if (name == QLatin1String("horizon"))
        t.append(QTransform(1.0, 0.0, -1.0 / 600, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0));
    BracketPlacement placement;
    for (int k = 0; k < t.size(); ++k) {
        placement.offsets.append(QPoint(0, 0));
        placement.transforms.append(t[k]);
    }
    return placement;
}

} // namespace

class TestResampledCombine : public QObject
{
    Q_OBJECT

private slots:
    void meansOfWarpedWords_data();
    void meansOfWarpedWords();
    void deepMeansFollowTheirArithmetic_data();
    void deepMeansFollowTheirArithmetic();
};

void TestResampledCombine::meansOfWarpedWords_data()
{
    QTest::addColumn<QString>("placement");
    QTest::newRow("far shift") << QStringLiteral("far shift");
    QTest::newRow("horizon") << QStringLiteral("horizon");
}

void TestResampledCombine::meansOfWarpedWords()
{
    // The 8-bit resampled mean is the whole-pixel mean's arithmetic on the
    // words the row reader gives for each whole row.
    QFETCH(QString, placement);
    const BracketPlacement p = placementOf(placement);
    const int n = int(p.transforms.size());
    const QList<QImage> exposures = randomWords(n, 5);
    QImage result(kWidth, kHeight, QImage::Format_RGB32);
    combineResampledCpu(exposures, p, result);
    std::vector<QRgb> warped(size_t(n) * kWidth), expected(kWidth);
    for (int y = 0; y < kHeight; ++y) {
        const QRgb* rows[9];
        for (int k = 0; k < n; ++k) {
            QRgb* row = warped.data() + size_t(k) * kWidth;
            warpWordRow(exposures[k], p.transforms[k], y, 0, kWidth, row);
            rows[k] = row;
        }
        // The mean's own definition, pixel by pixel (the row loops take
        // sixteen, eight and single pixels of each segment, 1024 and 76 wide).
        for (int x = 0; x < kWidth; ++x) {
            HdrPixelSums sums;
            for (int k = 0; k < n; ++k) {
                const QRgb word = rows[k][x];
                addWeightedPixel(qRed(word), qGreen(word), qBlue(word), hdrWeightTable(), sums);
            }
            expected[size_t(x)] = qRgb(hdrChannel(sums.c0, sums.weight),
                                       hdrChannel(sums.c1, sums.weight),
                                       hdrChannel(sums.c2, sums.weight));
        }
        const QRgb* got = reinterpret_cast<const QRgb*>(result.constScanLine(y));
        for (int x = 0; x < kWidth; ++x)
            if (got[x] != expected[size_t(x)])
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3 instead of %4")
                                     .arg(x).arg(y).arg(got[x], 8, 16).arg(expected[size_t(x)], 8, 16)));
    }
}

void TestResampledCombine::deepMeansFollowTheirArithmetic_data()
{
    meansOfWarpedWords_data();
}

void TestResampledCombine::deepMeansFollowTheirArithmetic()
{
    // The 16-bit resampled mean of 8-bit exposures: each interpolated in
    // float at its documented position, rounded, weighted by the 16-bit
    // table, summed in exposure order; black where not covered.
    QFETCH(QString, placement);
    const BracketPlacement p = placementOf(placement);
    const int n = int(p.transforms.size());
    const QList<QImage> exposures = randomWords(n, 11);
    QList<const QImage*> inputs;
    for (const QImage& e : exposures)
        inputs.append(&e);
    QImage result(kWidth, kHeight, QImage::Format_RGBX64);
    combineResampled16Cpu(inputs, p, result);

    const std::vector<quint16> expected = resampledMean16(exposures, p, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        const QRgba64* row = reinterpret_cast<const QRgba64*>(result.constScanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const quint16* e = expected.data() + (size_t(y) * size_t(kWidth) + size_t(x)) * 3;
            if (row[x].red() != e[0] || row[x].green() != e[1] || row[x].blue() != e[2]
                || row[x].alpha() != 65535)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3 %4 %5 instead of %6 %7 %8")
                                     .arg(x).arg(y).arg(row[x].red()).arg(row[x].green()).arg(row[x].blue())
                                     .arg(e[0]).arg(e[1]).arg(e[2])));
        }
    }
}

QTEST_GUILESS_MAIN(TestResampledCombine)
#include "tst_resampled_combine.moc"
