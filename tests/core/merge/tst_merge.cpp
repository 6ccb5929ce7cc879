#include "KorvoHDRMerge.h"
#include "cli/bracket_generator.h"

#include <QtTest/QtTest>

namespace {

QImage filled(int w, int h, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

QImage mergeOrFail(QList<QImage> images, bool align = false)
{
    QImage result;
    QString error;
    if (!KorvoHDRMerge::merge(images, {}, result, error, false, align))
        qWarning() << "merge refused:" << error;
    return result;
}

} // namespace

class TestMerge : public QObject
{
    Q_OBJECT
private slots:
    void weightedMean_data();
    void weightedMean();
    void identicalExposuresKeepTheirValue();
    void refusals_data();
    void refusals();
    void resultSizeAndFormat_data();
    void resultSizeAndFormat();
    void callerExposuresUnchanged();
    void otherFormatsMergeLikeTheir32BitForm();
    void alignedBordersEnterAsBlack();
    void reportOfAMerge();
    void resultMemoryComesBackOnlyWhenLetGo();
    void reportOfARefusal();
    void estimateOffsetsMatchesTheMerge();
};

void TestMerge::weightedMean_data()
{
    QTest::addColumn<QList<QRgb>>("exposures");
    QTest::addColumn<QRgb>("expected");
    // Both weights are exp(-0.25): the plain mean 127.5, truncated.
    QTest::newRow("black and white") << QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)} << qRgb(127, 127, 127);
    // Mid-grey weighs about 1, white 0.7788: 183.60 truncated.
    QTest::newRow("grey 128 and white") << QList<QRgb>{qRgb(128, 128, 128), qRgb(255, 255, 255)} << qRgb(183, 183, 183);
    QTest::newRow("three whites stay white") << QList<QRgb>{qRgb(255, 255, 255), qRgb(255, 255, 255), qRgb(255, 255, 255)} << qRgb(255, 255, 255);
    QTest::newRow("channels weigh alike") << QList<QRgb>{qRgb(255, 0, 0), qRgb(0, 0, 255)} << qRgb(127, 0, 127);
    QTest::newRow("alpha is ignored") << QList<QRgb>{qRgba(10, 20, 30, 0), qRgba(10, 20, 30, 7)} << qRgb(10, 20, 30);
}

void TestMerge::weightedMean()
{
    QFETCH(QList<QRgb>, exposures);
    QFETCH(QRgb, expected);
    QList<QImage> images;
    for (QRgb c : exposures)
        images.append(filled(9, 4, c, QImage::Format_ARGB32));
    const QImage result = mergeOrFail(images);
    QCOMPARE(result.format(), QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x)
            QCOMPARE(result.pixel(x, y), expected | 0xFF000000u);
}

void TestMerge::identicalExposuresKeepTheirValue()
{
    // Plain float division drifts one step down for many values (254 for three
    // whites); the merge must give back what every exposure agrees on.
    QImage ramp(256, 3, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) {
        ramp.setPixel(x, 0, qRgb(x, x, x));
        ramp.setPixel(x, 1, qRgb(x, 255 - x, (x * 7) & 255));
        ramp.setPixel(x, 2, qRgb(0, x, 255));
    }
    for (int n = 2; n <= 5; ++n) {
        QList<QImage> images;
        for (int k = 0; k < n; ++k)
            images.append(ramp);
        const QImage result = mergeOrFail(images);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 256; ++x)
                QVERIFY2(result.pixel(x, y) == ramp.pixel(x, y),
                         qPrintable(QString("n=%1 x=%2 y=%3").arg(n).arg(x).arg(y)));
    }
}

void TestMerge::refusals_data()
{
    QTest::addColumn<QList<QImage>>("images");
    QTest::addColumn<QString>("message");
    const QImage vga = filled(640, 480, qRgb(1, 2, 3));
    const QString count = "You need to add 2~5 images to merge";
    QTest::newRow("none") << QList<QImage>{} << count;
    QTest::newRow("one") << QList<QImage>{vga} << count;
    QTest::newRow("six") << QList<QImage>{vga, vga, vga, vga, vga, vga} << count;
    QTest::newRow("one row more") << QList<QImage>{vga, vga, filled(640, 481, 0)} << "Pictures shall be in same size.";
    QTest::newRow("one column less") << QList<QImage>{vga, filled(639, 480, 0)} << "Pictures shall be in same size.";
    QTest::newRow("null pictures") << QList<QImage>{QImage(), QImage()} << "Pictures shall not be empty.";
    QTest::newRow("one null picture") << QList<QImage>{vga, QImage()} << "Pictures shall not be empty.";
}

void TestMerge::refusals()
{
    QFETCH(QList<QImage>, images);
    QFETCH(QString, message);
    const QImage before = filled(3, 3, qRgb(9, 9, 9));
    for (bool align : {false, true}) {
        QImage result = before;
        QString error = "earlier text.";
        QVERIFY(!KorvoHDRMerge::merge(images, {}, result, error, false, align));
        QCOMPARE(error, "earlier text." + message);
        QCOMPARE(result, before);
    }
}

void TestMerge::resultSizeAndFormat_data()
{
    QTest::addColumn<bool>("align");
    QTest::addColumn<QSize>("size");
    QTest::newRow("plain") << false << QSize(301, 203);
    QTest::newRow("aligned") << true << QSize(301, 203);
    QTest::newRow("aligned, tiny") << true << QSize(1, 1);
    QTest::newRow("aligned, one row") << true << QSize(77, 1);
}

void TestMerge::resultSizeAndFormat()
{
    QFETCH(bool, align);
    QFETCH(QSize, size);
    BracketParameters parameters = BracketParameters::sized(size.width(), size.height(), 4);
    const QImage result = mergeOrFail(generateBracket(parameters).exposures, align);
    QCOMPARE(result.size(), size);
    QCOMPARE(result.format(), QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x)
            QCOMPARE(qAlpha(result.pixel(x, y)), 255);
}

void TestMerge::callerExposuresUnchanged()
{
    BracketParameters parameters = BracketParameters::sized(320, 240, 3);
    QList<QImage> images = generateBracket(parameters).exposures;
    images[1] = images[1].convertToFormat(QImage::Format_RGB888);
    QList<QImage> deepCopies;
    for (const QImage& image : images)
        deepCopies.append(image.copy());
    const QList<QImage> shared = images;
    for (bool align : {false, true}) {
        QImage result;
        QString error;
        QVERIFY(KorvoHDRMerge::merge(images, {}, result, error, false, align));
        QCOMPARE(images.size(), deepCopies.size());
        for (int k = 0; k < images.size(); ++k) {
            QCOMPARE(images[k], deepCopies[k]);
            QCOMPARE(images[k].format(), deepCopies[k].format());
            QCOMPARE(images[k].constBits(), shared[k].constBits()); // not even detached
        }
    }
}

void TestMerge::otherFormatsMergeLikeTheir32BitForm()
{
    BracketParameters parameters = BracketParameters::sized(97, 61, 3);
    const QList<QImage> bracket = generateBracket(parameters).exposures;
    const QImage expected = mergeOrFail(bracket, true);
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_Indexed8,
                                  QImage::Format_RGBX8888, QImage::Format_RGB16}) {
        QList<QImage> converted;
        QList<QImage> reference;
        for (const QImage& image : bracket) {
            converted.append(image.convertToFormat(format));
            reference.append(converted.last().convertToFormat(QImage::Format_RGB32));
        }
        const QImage result = mergeOrFail(converted, true);
        QCOMPARE(result, mergeOrFail(reference, true));
        if (format == QImage::Format_RGB888 || format == QImage::Format_RGBX8888)
            QCOMPARE(result, expected); // lossless formats: the very same merge
    }
}

void TestMerge::alignedBordersEnterAsBlack()
{
    // The second exposure shows the scene 2 pixels further right: aligning
    // moves it back 2 pixels left and leaves its last 2 columns uncovered,
    // which enter the mean as black.
    BracketParameters parameters = BracketParameters::sized(300, 200, 1);
    const QImage reference = generateBracket(parameters).exposures[0];
    QImage moved(reference.size(), QImage::Format_RGB32);
    for (int y = 0; y < moved.height(); ++y)
        for (int x = 0; x < moved.width(); ++x)
            moved.setPixel(x, y, reference.pixel(qMax(0, x - 2), y));

    const QImage result = mergeOrFail({reference, moved}, true);
    const QImage withBlack = mergeOrFail({reference, filled(300, 200, qRgb(0, 0, 0))});
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            const QRgb expected = x < 298 ? reference.pixel(x, y) : withBlack.pixel(x, y);
            QVERIFY2(result.pixel(x, y) == expected, qPrintable(QString("x=%1 y=%2").arg(x).arg(y)));
        }
    }
}

// A result the caller has let go lends its memory to the next merge of the
// same size; one still held never does, and the reused memory shows nothing
// of the picture it held.
void TestMerge::resultMemoryComesBackOnlyWhenLetGo()
{
    const QList<QImage> first = generateBracket(BracketParameters::sized(320, 240, 3, 1)).exposures;
    const QList<QImage> second = generateBracket(BracketParameters::sized(320, 240, 3, 2)).exposures;
    QImage held = mergeOrFail(first, true);
    const QImage heldCopy = held.copy();
    const QImage expected = mergeOrFail(second, true);
    QCOMPARE(held, heldCopy);
    QVERIFY(expected != heldCopy);

    const uchar* heldMemory = held.constBits();
    held = QImage();
    const QImage reused = mergeOrFail(second, true);
    QCOMPARE(reused.constBits(), heldMemory);
    QCOMPARE(reused, expected);
    // While `reused` is held, the next merge gets memory of its own.
    const QImage fresh = mergeOrFail(first, true);
    QVERIFY(fresh.constBits() != reused.constBits());
    QCOMPARE(fresh, heldCopy);
    QCOMPARE(reused, expected);
}

void TestMerge::reportOfAMerge()
{
    BracketParameters parameters = BracketParameters::sized(640, 480, 4, 3);
    const SyntheticBracket bracket = generateBracket(parameters);
    const QList<QPoint> expected = bracket.expectedOffsets();
    QVERIFY(expected != QList<QPoint>(4, QPoint(0, 0)));

    for (bool align : {false, true}) {
        QImage result;
        QString error;
        KorvoHDRMergeReport report;
        report.setGpuFallback(QStringLiteral("left over")); // cleared by the merge
        QVERIFY(KorvoHDRMerge::merge(bracket.exposures, KorvoHDRMergeOptions(false, align), result,
                                     error, &report));
        QCOMPARE(report.offsets(), align ? expected : QList<QPoint>(4, QPoint(0, 0)));
        QCOMPARE(report.backend(), QStringLiteral("cpu"));
        QVERIFY(!report.gpuFellBack());
        QVERIFY(report.failedCall().isEmpty());
        QVERIFY(report.stageMs(KorvoHDRMergeReport::AlignStage) >= 0);
        QVERIFY(report.stageMs(KorvoHDRMergeReport::CombineStage) >= 0);
        QCOMPARE(report.stageMs(KorvoHDRMergeReport::DeghostStage), qint64(0));
        QVERIFY(report.motionMask().isNull());
        // The report changes nothing: the same pixels as the classic entry.
        QList<QImage> images = bracket.exposures;
        QImage classic;
        QVERIFY(KorvoHDRMerge::merge(images, {}, classic, error, false, align));
        QCOMPARE(result, classic);
    }
}

void TestMerge::reportOfARefusal()
{
    KorvoHDRMergeReport report;
    report.setOffsets({QPoint(1, 1)});
    QImage result;
    QString error;
    QVERIFY(!KorvoHDRMerge::merge({filled(4, 4, 0)}, KorvoHDRMergeOptions(false, true), result,
                                  error, &report));
    QVERIFY(report.offsets().isEmpty());
    QCOMPARE(report.backend(), QStringLiteral("cpu"));
}

void TestMerge::estimateOffsetsMatchesTheMerge()
{
    BracketParameters parameters = BracketParameters::sized(500, 400, 3, 9);
    const SyntheticBracket bracket = generateBracket(parameters);
    QList<QPoint> offsets;
    QString error;
    KorvoHDRMergeReport report;
    QVERIFY(KorvoHDRMerge::estimateOffsets(bracket.exposures, false, offsets, error, &report));
    QCOMPARE(offsets, bracket.expectedOffsets());
    QCOMPARE(report.offsets(), offsets);
    QCOMPARE(report.backend(), QStringLiteral("cpu"));
    QCOMPARE(report.stageMs(KorvoHDRMergeReport::CombineStage), qint64(0));

    QVERIFY(!KorvoHDRMerge::estimateOffsets({bracket.exposures[0]}, false, offsets, error));
    QCOMPARE(error, QStringLiteral("You need to add 2~5 images to merge"));
}

QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
