// The 16-bit merge: the 8-bit merge's weights at full precision, and 16-bit
// exposures weighted by their own lightness.

#include "cli/bracket_generator.h"

#include <KorvoHDRMerge.h>

#include <QtTest/QtTest>

#include <cmath>

namespace {

QImage deepImage(int width, int height, quint16 (*channel)(int x, int y, int c))
{
    QImage image(width, height, QImage::Format_RGBX64);
    for (int y = 0; y < height; ++y) {
        QRgba64* row = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = QRgba64::fromRgba64(channel(x, y, 0), channel(x, y, 1), channel(x, y, 2), 65535);
    }
    return image;
}

int largestTopByteGap(const QImage& deep, const QImage& shallow)
{
    int gap = 0;
    for (int y = 0; y < deep.height(); ++y) {
        const QRgba64* d = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
        const QRgb* s = reinterpret_cast<const QRgb*>(shallow.constScanLine(y));
        for (int x = 0; x < deep.width(); ++x) {
            gap = std::max({gap, std::abs((d[x].red() >> 8) - qRed(s[x])),
                            std::abs((d[x].green() >> 8) - qGreen(s[x])),
                            std::abs((d[x].blue() >> 8) - qBlue(s[x]))});
        }
    }
    return gap;
}

} // namespace

class TestMerge16 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void topByteIsTheEightBitMerge_data();
    void topByteIsTheEightBitMerge();
    void sixteenBitExposuresKeepTheirPrecision();
    void sixteenBitLightnessWeights();
    void refusals();
};

void TestMerge16::topByteIsTheEightBitMerge_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("align");
    QTest::newRow("3 exposures") << 3 << false;
    QTest::newRow("5 exposures, aligned") << 5 << true;
    QTest::newRow("2 exposures, aligned") << 2 << true;
}

void TestMerge16::topByteIsTheEightBitMerge()
{
    QFETCH(int, count);
    QFETCH(bool, align);
    BracketParameters parameters = BracketParameters::sized(320, 200, count);
    parameters.maxShake = 3;
    const QList<QImage> bracket = generateBracket(parameters).exposures;
    QImage shallow, deep;
    QString error;
    KorvoHDRMergeReport shallowReport, deepReport;
    const KorvoHDRMergeOptions options(false, align);
    QVERIFY2(KorvoHDRMerge::merge(bracket, options, shallow, error, &shallowReport), qPrintable(error));
    QVERIFY2(KorvoHDRMerge::merge16(bracket, options, deep, error, &deepReport), qPrintable(error));
    QCOMPARE(deep.format(), QImage::Format_RGBX64);
    QCOMPARE(deep.size(), shallow.size());
    QCOMPARE(deepReport.offsets(), shallowReport.offsets());
    QVERIFY(largestTopByteGap(deep, shallow) <= 1);

    // Smooth: the low byte carries information, it is not the 8-bit value repeated.
    int finer = 0;
    for (int y = 0; y < deep.height(); ++y) {
        const QRgba64* row = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
        for (int x = 0; x < deep.width(); ++x)
            finer += (row[x].green() % 257) != 0;
    }
    QVERIFY(finer > deep.width() * deep.height() / 2);
}

void TestMerge16::sixteenBitExposuresKeepTheirPrecision()
{
    // Exposures that agree on a 16-bit value give it back, to the last bit.
    const QImage exposure = deepImage(97, 31, [](int x, int y, int c) {
        return quint16((x * 677 + y * 2113 + c * 12345) % 65536);
    });
    QImage result;
    QString error;
    QVERIFY2(KorvoHDRMerge::merge16({exposure, exposure, exposure}, KorvoHDRMergeOptions(), result, error),
             qPrintable(error));
    QCOMPARE(result, exposure);
    // Grayscale16 is read at 16 bits too.
    const QImage grey = exposure.convertToFormat(QImage::Format_Grayscale16);
    QVERIFY2(KorvoHDRMerge::merge16({grey, grey}, KorvoHDRMergeOptions(), result, error), qPrintable(error));
    QCOMPARE(result, grey.convertToFormat(QImage::Format_RGBX64));
}

void TestMerge16::sixteenBitLightnessWeights()
{
    // Two flat 16-bit exposures; the weights follow (max + min) / 2 / 65535.
    const QRgba64 dark = QRgba64::fromRgba64(1000, 3000, 9000, 65535);
    const QRgba64 bright = QRgba64::fromRgba64(60000, 40000, 20000, 65535);
    QImage a(5, 3, QImage::Format_RGBX64), b(5, 3, QImage::Format_RGBX64);
    a.fill(QColor(dark));
    b.fill(QColor(bright));
    QImage result;
    QString error;
    QVERIFY2(KorvoHDRMerge::merge16({a, b}, KorvoHDRMergeOptions(), result, error), qPrintable(error));
    const double wa = std::exp(-std::pow((1000.0 + 9000.0) / 2.0 / 65535.0 - 0.5, 2.0));
    const double wb = std::exp(-std::pow((60000.0 + 20000.0) / 2.0 / 65535.0 - 0.5, 2.0));
    const QRgba64 p = reinterpret_cast<const QRgba64*>(result.constScanLine(1))[2];
    QVERIFY(std::abs(p.red() - (1000.0 * wa + 60000.0 * wb) / (wa + wb)) <= 1.0);
    QVERIFY(std::abs(p.green() - (3000.0 * wa + 40000.0 * wb) / (wa + wb)) <= 1.0);
    QVERIFY(std::abs(p.blue() - (9000.0 * wa + 20000.0 * wb) / (wa + wb)) <= 1.0);
}

void TestMerge16::refusals()
{
    QImage grey(8, 8, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    QImage result;
    QString error;
    QVERIFY(!KorvoHDRMerge::merge16({grey}, KorvoHDRMergeOptions(), result, error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!KorvoHDRMerge::merge16({grey, grey.scaled(4, 4)}, KorvoHDRMergeOptions(), result, error));
    QVERIFY(!error.isEmpty());
    error.clear();
    KorvoHDRMergeOptions deghost;
    deghost.setDeghost(true);
    deghost.setReferenceExposure(2);
    QVERIFY(!KorvoHDRMerge::merge16({grey, grey}, deghost, result, error));
    QVERIFY(error.contains(QStringLiteral("reference exposure")));
    QVERIFY(result.isNull());
}

QTEST_GUILESS_MAIN(TestMerge16)
#include "tst_merge16.moc"
