#include "cli/bracket_generator.h"
#include "common/real_brackets.h"
#include "core/align/bit_pyramid.h"
#include "core/align/mtb_align.h"

#include <QtTest/QtTest>

#include <memory>
#include <random>

namespace {

QImage filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The image with its content moved by (mx, my); uncovered pixels repeat the edge.
QImage movedContent(const QImage& source, int mx, int my)
{
    QImage moved(source.size(), QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            moved.setPixel(x, y, source.pixel(qBound(0, x - mx, source.width() - 1),
                                              qBound(0, y - my, source.height() - 1)));
    return moved;
}

QImage scene(int w, int h, quint32 seed = 1)
{
    BracketParameters parameters;
    parameters.width = w;
    parameters.height = h;
    parameters.count = 1;
    parameters.seed = seed;
    return generateBracket(parameters).exposures[0];
}

struct OwnedList
{
    QList<QImage*> list;
    ~OwnedList() { qDeleteAll(list); }
};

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
    void alignReplacesLaterExposures();
    void singleExposureUntouched();
    void levelsWithoutInformationKeepTheCoarseOffset_data();
    void levelsWithoutInformationKeepTheCoarseOffset();
    void translation_data();
    void translation();
    void thresholdIsTheMedian();
    void realBrackets_data();
    void realBrackets();
};

void TestAlign::levels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("levels");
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
    int dx = 99, dy = 99;
    estimatePairShift(false, reference, moving, alignmentLevels(size.width(), size.height()), dx, dy,
                      kMtbPercentile);
    QCOMPARE(QPoint(dx, dy), -contentMove);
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
    BracketParameters parameters;
    parameters.width = width;
    parameters.height = height;
    parameters.count = count;
    parameters.seed = quint32(seed);
    const SyntheticBracket bracket = generateBracket(parameters);
    OwnedList images;
    for (const QImage& exposure : bracket.exposures)
        images.list.append(new QImage(exposure));
    QCOMPARE(estimateChainedOffsets(false, images.list), bracket.expectedOffsets());
}

void TestAlign::alignReplacesLaterExposures()
{
    // Pair offsets (1, 0) and (2, 1) chain to (1, 0) and (3, 1).
    const QImage base = scene(400, 300);
    OwnedList images;
    images.list = {new QImage(base), new QImage(movedContent(base, -1, 0)),
                   new QImage(movedContent(base, -3, -1))};
    QImage* first = images.list[0];
    const QImage second = *images.list[1];
    QVector<QPoint> offsets;
    QVERIFY(alignExposures(false, images.list, &offsets));
    QCOMPARE(offsets, (QVector<QPoint>{{0, 0}, {1, 0}, {3, 1}}));
    QCOMPARE(images.list.size(), 3);
    QCOMPARE(images.list[0], first);
    QCOMPARE(first->format(), QImage::Format_RGB32);
    for (int k = 1; k < 3; ++k)
        QCOMPARE(images.list[k]->format(), QImage::Format_ARGB32);
    // Exposure 1 moved one pixel right: its first column is uncovered.
    for (int y = 0; y < 300; ++y) {
        QCOMPARE(images.list[1]->pixel(0, y), 0u);
        QCOMPARE(images.list[1]->pixel(1, y), second.pixel(0, y));
    }
}

void TestAlign::singleExposureUntouched()
{
    OwnedList images;
    images.list = {new QImage(scene(50, 40))};
    QImage* only = images.list[0];
    const QImage before = *only;
    alignExposures(false, images.list);
    QCOMPARE(images.list.size(), 1);
    QCOMPARE(images.list[0], only);
    QCOMPARE(*only, before);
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
    int dx = 99, dy = 99;
    estimatePairShift(false, reference, moving,
                      alignmentLevels(reference.width(), reference.height()), dx, dy, kMtbPercentile);
    QCOMPARE(QPoint(dx, dy), QPoint(0, 0));
}

void TestAlign::translation_data()
{
    QTest::addColumn<QPoint>("shift");
    QTest::newRow("none") << QPoint(0, 0);
    QTest::newRow("right down") << QPoint(3, 2);
    QTest::newRow("left up") << QPoint(-4, -1);
    QTest::newRow("past the right edge") << QPoint(9, 0);
    QTest::newRow("far past every edge") << QPoint(-100, 100);
}

void TestAlign::translation()
{
    QFETCH(QPoint, shift);
    QImage source(9, 6, QImage::Format_ARGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            source.setPixel(x, y, qRgba(x * 20, y * 30, 7, 100 + x)); // alpha is copied too
    std::unique_ptr<QImage> target(translateImage(source, shift.x(), shift.y()));
    QVERIFY(target);
    QCOMPARE(target->format(), QImage::Format_ARGB32);
    QCOMPARE(target->size(), source.size());
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 9; ++x) {
            const QPoint from(x - shift.x(), y - shift.y());
            const QRgb expected = source.rect().contains(from) ? source.pixel(from) : 0u;
            QCOMPARE(target->pixel(x, y), expected);
        }
    }
}

void TestAlign::thresholdIsTheMedian()
{
    QImage grey = newGreyImage(4, 1);
    const uchar values[4] = {10, 20, 30, 40};
    for (int x = 0; x < 4; ++x)
        grey.setPixel(x, 0, values[x]);
    QCOMPARE(greyThreshold(grey, 0.5), 20);   // two of four pixels at or below 20
    QCOMPARE(greyThreshold(grey, 0.51), 30);
    QCOMPARE(greyImage(filled(2, 2, qRgb(255, 255, 255))).pixelIndex(1, 1), 255);
    QCOMPARE(greyImage(filled(2, 2, qRgb(100, 0, 0))).pixelIndex(0, 0), (11 * 100) >> 5);
}

void TestAlign::realBrackets_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QVector<QPoint>>("expected"); // -1 marks "any small offset"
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
    OwnedList images;
    for (const QImage& image : readRealBracket(folder)) {
        QVERIFY2(!image.isNull(), qPrintable(folder));
        images.list.append(new QImage(image.convertToFormat(QImage::Format_RGB32)));
    }
    const QVector<QPoint> offsets = estimateChainedOffsets(false, images.list);
    QCOMPARE(offsets.size(), expected.size());
    for (int k = 0; k < offsets.size(); ++k) {
        const QPoint d = offsets[k] - expected[k];
        QVERIFY2(qAbs(d.x()) <= 1 && qAbs(d.y()) <= 1,
                 qPrintable(QString("exposure %1: (%2, %3)").arg(k).arg(offsets[k].x()).arg(offsets[k].y())));
    }
}

QTEST_GUILESS_MAIN(TestAlign)
#include "tst_align.moc"
