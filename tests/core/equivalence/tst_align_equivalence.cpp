#include "core/align/align_cpu.h"
#include "core/align/bit_pyramid.h"
#include "core/common/grey_image.h"
#include "common/real_brackets.h"
#include "random_images.h"
#include "reference/literal_align.h"

#include <QtTest/QTest>

#include <random>

namespace {

QVector<QPoint> chainedFast(const QList<QImage>& exposures)
{
    return estimateOffsetsCpu(exposures);
}

// The packed search of one pair of grey images over `levels` halvings.
QPoint searchFast(const QImage& grey1, int threshold1, const QImage& grey2, int threshold2,
                  int noise, int levels)
{
    const BitPyramid reference = buildBitPyramid(grey1, threshold1, noise, levels);
    const BitPyramid moving = buildBitPyramid(grey2, threshold2, noise, levels);
    int dx = 99, dy = 99;
    searchBitPyramids(reference, moving, dx, dy);
    return QPoint(dx, dy);
}

QString describe(const QVector<QPoint>& offsets)
{
    QStringList parts;
    for (const QPoint& p : offsets)
        parts << QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
    return parts.join(QLatin1Char(' '));
}

QImage randomGrey(QSize size, std::mt19937& rng, int lowest, int highest)
{
    QImage grey = reference::literalGreyImage(QImage(size, QImage::Format_RGB32));
    std::uniform_int_distribution<int> value(lowest, highest);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            grey.scanLine(y)[x] = uchar(value(rng));
    return grey;
}

// A bracket of `count` scenes, each moved a few pixels from the one before.
QList<QImage> shakenBracket(QSize size, int count, quint32 seed, QImage::Format format)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> shake(-5, 5);
    QList<QImage> exposures;
    QPoint shift(0, 0);
    for (int k = 0; k < count; ++k) {
        exposures.append(shiftedScene(size, shift, 0.6 + 0.3 * k, seed, format));
        shift += QPoint(shake(rng), shake(rng));
    }
    return exposures;
}

} // namespace

// The packed, multi-threaded search finds the offsets of the plain
// byte-per-pixel search over QImage::scaled pyramids.
class AlignEquivalenceTest : public QObject
{
    Q_OBJECT

private slots:
    void searchOnRandomGreys_data()
    {
        QTest::addColumn<QSize>("size");
        const QList<QSize> sizes{QSize(1, 1), QSize(3, 2), QSize(37, 13), QSize(129, 257),
                                 QSize(8, 8), QSize(101, 101), QSize(64, 130)};
        for (const QSize& size : sizes)
            QTest::addRow("%dx%d", size.width(), size.height()) << size;
    }

    // Every level count up to 3, the median thresholds and ones at the ends of
    // the grey scale (where the noise band leaves the 0..255 range), full-range
    // and nearly flat pictures.
    void searchOnRandomGreys()
    {
        QFETCH(QSize, size);
        std::mt19937 rng(quint32(size.width() * 7919 + size.height()));
        const int ranges[][2] = {{0, 255}, {0, 6}, {250, 255}, {100, 108}};
        for (const auto& range : ranges) {
            const QImage grey1 = randomGrey(size, rng, range[0], range[1]);
            const QImage grey2 = randomGrey(size, rng, range[0], range[1]);
            const int median1 = reference::literalThreshold(grey1, 0.5);
            const int median2 = reference::literalThreshold(grey2, 0.5);
            QCOMPARE(greyThreshold(grey1, 0.5), median1);
            const int thresholds[][2] = {{median1, median2}, {0, 3}, {255, 252}, {4, 251}};
            for (const auto& t : thresholds) {
                for (int level = 0; level <= 3; ++level) {
                    int rx = 99, ry = 99;
                    const QPoint fast = searchFast(grey1, t[0], grey2, t[1], 4, level);
                    const int dx = fast.x(), dy = fast.y();
                    reference::literalSearchShift(grey1, t[0], grey2, t[1], 4, level, rx, ry);
                    QVERIFY2(dx == rx && dy == ry,
                             qPrintable(QStringLiteral("range %1..%2, t %3/%4, level %5: "
                                                       "(%6,%7) instead of (%8,%9)")
                                            .arg(range[0]).arg(range[1]).arg(t[0]).arg(t[1])
                                            .arg(level).arg(dx).arg(dy).arg(rx).arg(ry)));
                }
            }
        }
    }

    // Grey images and thresholds, also where the cumulative fraction meets
    // the percentile exactly (half the pixels dark, half bright), where rows
    // sampled for a first guess mislead, for other percentiles and for flat
    // and two-pixel pictures.
    void greyAndThreshold_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("pattern");
        for (const QSize& size : {QSize(1, 1), QSize(2, 1), QSize(3, 2), QSize(37, 13),
                                  QSize(129, 257), QSize(8, 8), QSize(101, 101), QSize(600, 400)}) {
            for (int pattern = 0; pattern < 5; ++pattern)
                QTest::addRow("%dx%d pattern %d", size.width(), size.height(), pattern)
                    << size << pattern;
        }
    }

    void greyAndThreshold()
    {
        QFETCH(QSize, size);
        QFETCH(int, pattern);
        std::mt19937 rng(quint32(size.width() * 31 + pattern));
        QImage exposure(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const int i = y * size.width() + x;
                QRgb word = QRgb(rng());
                if (pattern == 1) // two levels, half each (a tie when the count is even)
                    word = (i % 2 == 0) ? qRgb(16, 16, 16) : qRgb(200, 200, 200);
                else if (pattern == 2) // flat
                    word = qRgb(77, 77, 77);
                else if (pattern == 3) // every level about equally often
                    word = qRgb(i % 256, i % 256, i % 256);
                else if (pattern == 4) // every eighth row unlike the others
                    word = y % 8 == 0 ? qRgb(220, 220, 220) : qRgb(9, 9, 9);
                exposure.setPixel(x, y, word);
            }
        }
        const QImage literalGrey = reference::literalGreyImage(exposure);
        for (double percentile : {0.5, 0.0, 0.25, 0.75, 1.0}) {
            QImage grey = newGreyImage(size.width(), size.height());
            const int threshold = greyImageAndThreshold(exposure, grey, percentile);
            QCOMPARE(threshold, reference::literalThreshold(literalGrey, percentile));
            QCOMPARE(greyThreshold(grey, percentile), threshold);
            QCOMPARE(grey, literalGrey);
            QCOMPARE(greyImage(exposure), literalGrey);
        }
    }

    void chainedOffsetsOfShakenBrackets_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("format");
        const QList<QSize> sizes{QSize(129, 257), QSize(300, 200), QSize(640, 480), QSize(37, 13)};
        for (const QSize& size : sizes) {
            for (int n = 2; n <= 5; ++n) {
                for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32})
                    QTest::addRow("%dx%d n=%d format %d", size.width(), size.height(), n,
                                  int(format))
                        << size << n << int(format);
            }
        }
    }

    void chainedOffsetsOfShakenBrackets()
    {
        QFETCH(QSize, size);
        QFETCH(int, count);
        QFETCH(int, format);
        const QList<QImage> exposures =
            shakenBracket(size, count, quint32(size.width() + count), QImage::Format(format));
        const QVector<QPoint> expected = reference::literalChainedOffsets(exposures);
        QCOMPARE(describe(chainedFast(exposures)), describe(expected));
    }

    // Uniform frames carry no information: every level keeps its coarse offset.
    void uniformFramesKeepTheirPlace()
    {
        QImage grey(QSize(300, 200), QImage::Format_RGB32);
        grey.fill(qRgb(90, 90, 90));
        const QList<QImage> exposures{grey, grey, grey};
        const QVector<QPoint> expected = reference::literalChainedOffsets(exposures);
        QCOMPARE(describe(expected), QStringLiteral("(0,0) (0,0) (0,0)"));
        QCOMPARE(describe(chainedFast(exposures)), describe(expected));
    }

    // The real brackets, each cut to a centre of at most 1536 x 1024 (four
    // pyramid levels) so that the plain search stays quick.
    void realBrackets()
    {
        const QStringList sets = realBracketSets();
        if (sets.isEmpty())
            QSKIP("the real brackets are not here");
        for (const QString& set : sets) {
            QList<QImage> exposures;
            for (const QImage& image : readRealBracket(set, QSize(1536, 1024))) {
                QVERIFY2(!image.isNull(), qPrintable(set));
                exposures.append(image.convertToFormat(QImage::Format_RGB32));
            }
            QVERIFY(exposures.size() >= 2);
            QCOMPARE(describe(chainedFast(exposures)),
                     describe(reference::literalChainedOffsets(exposures)));
        }
    }
};

QTEST_GUILESS_MAIN(AlignEquivalenceTest)
#include "tst_align_equivalence.moc"
