/*
 * Tests exposure alignment: the pyramid level count per size, the sign of the offset that lines a
 * shifted picture up, chaining of pair offsets into offsets against the first exposure, exact
 * offsets on generated brackets, pictures without usable detail that must keep offset zero, and
 * the grey conversion and median threshold. When the photographs are present, it also checks real
 * brackets to within one pixel. Shifted pictures come from movedContent, so each expected offset
 * is the negated move.
 */
#include "KorvoHDRMerge.h"
#include "cli/bracket_generator.h"
#include "common/real_brackets.h"
#include "core/align/align_cpu.h"
#include "core/common/grey_image.h"
#include "core/common/mtb_search.h"

#include <QtTest/QtTest>

#include <random>

namespace {

QImage filled(int w, int h, QRgb colour)
{
    // A picture of one colour, for cases with no structure to match and for exact grey values.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The image with its content moved by (mx, my); uncovered pixels repeat the edge.
QImage movedContent(const QImage& source, int mx, int my)
{
    QImage moved(source.size(), QImage::Format_RGB32);
    // Output (x, y) takes source (x - mx, y - my), so content moves right by mx and down by my;
    // qBound repeats the edge into the uncovered strip.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            moved.setPixel(x, y, source.pixel(qBound(0, x - mx, source.width() - 1),
                                              qBound(0, y - my, source.height() - 1)));
    return moved;
}

QImage scene(int w, int h, quint32 seed = 1)
{
    // A bracket of one exposure; its only picture serves as the scene.
    BracketParameters parameters = BracketParameters::sized(w, h, 1, seed);
    return generateBracket(parameters).exposures[0];
}

// The offset that lines `moving` up with `reference`, through the public entry.
QPoint pairOffset(const QImage& reference, const QImage& moving)
{
    QList<QPoint> offsets;
    QString error;
    // Failure or a wrong count yields (99, 99), which matches no expected offset here, and
    // offsets[1] is never read out of range.
    if (!KorvoHDRMerge::estimateOffsets({reference, moving}, false, offsets, error)
        || offsets.size() != 2)
        return QPoint(99, 99);
    return offsets[1];
}

} // namespace

class TestAlign : public QObject
{
    Q_OBJECT
private slots:
    void levels_data();
    void levels();
    void pairSignConvention_data();
    void pairSignConvention();
    void generatedBrackets_data();
    void generatedBrackets();
    void pairOffsetsChain();
    void singleExposureStays();
    void identicalPicturesStayInPlace_data();
    void identicalPicturesStayInPlace();
    void levelsWithoutInformationKeepTheCoarseOffset_data();
    void levelsWithoutInformationKeepTheCoarseOffset();
    void thresholdIsTheMedian();
    void realBrackets_data();
    void realBrackets();
};

void TestAlign::levels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("levels");
    // Per the rows: a smaller side under 128 gets no levels and 128 to 255 gets one. Larger
    // pictures get more: 768 gives 3, 2112 and 4000 give 5, and 8192 gives 7.
    QTest::newRow("1x1") << QSize(1, 1) << 0;
    QTest::newRow("100x80") << QSize(100, 80) << 0;
    QTest::newRow("127 smaller side") << QSize(500, 127) << 0;
    QTest::newRow("128") << QSize(128, 900) << 1;
    QTest::newRow("255") << QSize(255, 255) << 1;
    QTest::newRow("1024x768") << QSize(1024, 768) << 3;
    QTest::newRow("2816x2112") << QSize(2816, 2112) << 5;
    QTest::newRow("6000x4000") << QSize(6000, 4000) << 5;
    QTest::newRow("8192x8192") << QSize(8192, 8192) << 7;
}

void TestAlign::levels()
{
    QFETCH(QSize, size);
    QFETCH(int, levels);
    QCOMPARE(alignmentLevels(size.width(), size.height()), levels);
}

void TestAlign::pairSignConvention_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("contentMove");
    QTest::newRow("right 5, down 2") << QSize(640, 480) << QPoint(5, 2);
    QTest::newRow("left 7, up 3") << QSize(640, 480) << QPoint(-7, -3);
    // 200x150 has one level and 100x80 none by levels_data, so these rows test the sign on the
    // smallest pyramids.
    QTest::newRow("one level, edge of reach") << QSize(200, 150) << QPoint(3, -3);
    QTest::newRow("no pyramid") << QSize(100, 80) << QPoint(-1, 1);
    QTest::newRow("1024x768 reaches 15") << QSize(1024, 768) << QPoint(15, -14);
}

void TestAlign::pairSignConvention()
{
    // When the moving exposure shows the scene further right and down, the
    // offset that lines it up points left and up.
    QFETCH(QSize, size);
    QFETCH(QPoint, contentMove);
    const QImage reference = scene(size.width(), size.height());
    const QImage moving = movedContent(reference, contentMove.x(), contentMove.y());
    // Content moved by (5, 2) must give offset (-5, -2).
    QCOMPARE(pairOffset(reference, moving), -contentMove);
}

void TestAlign::generatedBrackets_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("seed");
    QTest::newRow("5 x 640x480") << 640 << 480 << 5 << 1;
    QTest::newRow("4 x 1000x700") << 1000 << 700 << 4 << 2;
    QTest::newRow("3 x 333x517") << 333 << 517 << 3 << 3;
    QTest::newRow("2 x 1601x1203") << 1601 << 1203 << 2 << 4;
}

void TestAlign::generatedBrackets()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, count);
    QFETCH(int, seed);
    BracketParameters parameters = BracketParameters::sized(width, height, count, quint32(seed));
    const SyntheticBracket bracket = generateBracket(parameters);
    // The generator knows the offsets it applied, so the search must find each one exactly.
    QCOMPARE(estimateOffsetsCpu(bracket.exposures), bracket.expectedOffsets());
}

void TestAlign::pairOffsetsChain()
{
    // Pair offsets (1, 0) and (2, 1) chain to (1, 0) and (3, 1).
    const QImage base = scene(400, 300);
    // Exposure 2 is moved (-2, -1) against exposure 1, giving pair offset (2, 1); added to
    // exposure 1's (1, 0), this makes (3, 1).
    const QList<QImage> exposures{base, movedContent(base, -1, 0), movedContent(base, -3, -1)};
    QCOMPARE(estimateOffsetsCpu(exposures), (QVector<QPoint>{{0, 0}, {1, 0}, {3, 1}}));
}

void TestAlign::singleExposureStays()
{
    // The first exposure is the reference, so a lone exposure gets (0, 0).
    QCOMPARE(estimateOffsetsCpu({scene(50, 40)}), QVector<QPoint>{QPoint(0, 0)});
}

void TestAlign::identicalPicturesStayInPlace_data()
{
    QTest::addColumn<QImage>("picture");
    // So small that a shift leaves only pixels that match in view: the
    // shifted candidates tie with the unshifted one, which wins.
    std::mt19937 random(3);
    for (const QSize& size : {QSize(2, 2), QSize(1, 200), QSize(200, 1), QSize(3, 1)}) {
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                picture.setPixel(x, y, QRgb(random()) | 0xFF000000u);
        QTest::addRow("%dx%d", size.width(), size.height()) << picture;
    }
    QTest::newRow("generated 640x480") << scene(640, 480);
}

void TestAlign::identicalPicturesStayInPlace()
{
    QFETCH(QImage, picture);
    const QList<QImage> bracket{picture, picture, picture};
    QList<QPoint> offsets;
    QString error;
    QVERIFY(KorvoHDRMerge::estimateOffsets(bracket, false, offsets, error));
    // Merging three equal copies with these options must also return the picture pixel for pixel.
    QCOMPARE(offsets, QList<QPoint>(3, QPoint(0, 0)));
    QImage merged;
    QVERIFY(KorvoHDRMerge::merge(bracket, KorvoHDRMergeOptions(false, true), merged, error));
    QCOMPARE(merged, picture);
}

void TestAlign::levelsWithoutInformationKeepTheCoarseOffset_data()
{
    QTest::addColumn<QImage>("reference");
    QTest::addColumn<QImage>("moving");
    QTest::newRow("uniform grey") << filled(300, 300, qRgb(128, 128, 128)) << filled(300, 300, qRgb(90, 90, 90));
    // A night frame whose grey levels all lie within the exclusion band of its
    // median: every pixel is excluded, whatever the other frame shows.
    QImage night(1200, 900, QImage::Format_RGB32);
    std::mt19937 random(5);
    for (int y = 0; y < night.height(); ++y)
        for (int x = 0; x < night.width(); ++x) {
            const int v = int(random() % 4);
            night.setPixel(x, y, qRgb(v, v, v));
        }
    QTest::newRow("nearly black frame") << night << scene(1200, 900);
}

void TestAlign::levelsWithoutInformationKeepTheCoarseOffset()
{
    QFETCH(QImage, reference);
    QFETCH(QImage, moving);
    // With nothing to compare, the search must keep (0, 0) at every level.
    QCOMPARE(pairOffset(reference, moving), QPoint(0, 0));
}

void TestAlign::thresholdIsTheMedian()
{
    QImage grey = newGreyImage(4, 1);
    const uchar values[4] = {10, 20, 30, 40};
    for (int x = 0; x < 4; ++x)
        grey.setPixel(x, 0, values[x]);
    QCOMPARE(greyThreshold(grey, 0.5), 20);   // two of four pixels at or below 20
    // 0.51 needs more than two of the four pixels, so the threshold rises to 30.
    QCOMPARE(greyThreshold(grey, 0.51), 30);
    QCOMPARE(greyImage(filled(2, 2, qRgb(255, 255, 255))).pixelIndex(1, 1), 255);
    // (11 * 100) >> 5 = 1100 / 32 truncated = 34, which pins the red share of the grey conversion
    // at 11/32.
    QCOMPARE(greyImage(filled(2, 2, qRgb(100, 0, 0))).pixelIndex(0, 0), (11 * 100) >> 5);
}

void TestAlign::realBrackets_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QVector<QPoint>>("expected"); // -1 marks "any small offset"
    // Without the photographs every row is skipped rather than failed.
    if (realBracketSets().isEmpty())
        QSKIP("the real brackets are not on this machine");
    // Offsets measured independently (phase correlation), +-1 pixel.
    QTest::newRow("tripod") << "d90-gazebo-tripod" << QVector<QPoint>{{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    QTest::newRow("registered") << "oldhouse-merianos" << QVector<QPoint>{{0, 0}, {0, 0}, {0, 0}};
    QTest::newRow("temple") << "temple-handheld" << QVector<QPoint>{{0, 0}, {-9, 1}, {-9, -1}, {-10, -3}, {-10, -3}};
    QTest::newRow("sunset") << "realme-sunset-handheld" << QVector<QPoint>{{0, 0}, {-1, -2}, {1, 0}, {0, 1}, {0, 5}};
}

void TestAlign::realBrackets()
{
    QFETCH(QString, folder);
    QFETCH(QVector<QPoint>, expected);
    QList<QImage> images;
    for (const QImage& image : readRealBracket(folder)) {
        // A picture that cannot be decoded fails the row and names the set.
        QVERIFY2(!image.isNull(), qPrintable(folder));
        images.append(image.convertToFormat(QImage::Format_RGB32));
    }
    const QVector<QPoint> offsets = estimateOffsetsCpu(images);
    // Checked first, so a missing or extra exposure fails before the loop.
    QCOMPARE(offsets.size(), expected.size());
    for (int k = 0; k < offsets.size(); ++k) {
        const QPoint d = offsets[k] - expected[k];
        // Each axis may differ by one pixel; the message prints the offset found.
        QVERIFY2(qAbs(d.x()) <= 1 && qAbs(d.y()) <= 1,
                 qPrintable(QString("exposure %1: (%2, %3)").arg(k).arg(offsets[k].x()).arg(offsets[k].y())));
    }
}

QTEST_GUILESS_MAIN(TestAlign)
#include "tst_align.moc"
