#include "core/align/bit_pyramid.h"
#include "core/common/grey_image.h"
#include "core/common/half_sampling.h"
#include "random_images.h"

#include <QtTest/QTest>

#include <random>
#include <vector>

namespace {

QImage greyImageOf(QSize size)
{
    return newGreyImage(size.width(), size.height());
}

QImage halvedByQt(const QImage& image)
{
    return image.scaled(qRound(image.width() / 2.0), qRound(image.height() / 2.0),
                        Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The source positions QImage::scaled copies along a side of `length` pixels:
// the position is written into the pixels, low byte and high byte in two images.
std::vector<int> positionsSampledByQt(int length, bool alongRows)
{
    const QSize size = alongRows ? QSize(1, length) : QSize(length, 1);
    QImage low = greyImageOf(size);
    QImage high = greyImageOf(size);
    for (int i = 0; i < length; ++i) {
        const int x = alongRows ? 0 : i;
        const int y = alongRows ? i : 0;
        low.scanLine(y)[x] = uchar(i & 0xFF);
        high.scanLine(y)[x] = uchar(i >> 8);
    }
    const QImage lowHalf = halvedByQt(low);
    const QImage highHalf = halvedByQt(high);
    const int half = alongRows ? lowHalf.height() : lowHalf.width();
    std::vector<int> positions(size_t(half), 0);
    for (int j = 0; j < half; ++j) {
        const int x = alongRows ? 0 : j;
        const int y = alongRows ? j : 0;
        positions[size_t(j)] = lowHalf.constScanLine(y)[x] | (highHalf.constScanLine(y)[x] << 8);
    }
    return positions;
}

} // namespace

// The pyramid's halving must pick exactly the pixels QImage::scaled with
// Qt::FastTransformation picks, on every side length an exposure can have at
// any pyramid level (24 MP frames start near 6000 pixels).
class HalfSamplingTest : public QObject
{
    Q_OBJECT

private slots:
    void everyLengthSamplesLikeQt_data()
    {
        QTest::addColumn<bool>("alongRows");
        QTest::newRow("columns") << false;
        QTest::newRow("rows") << true;
    }

    void everyLengthSamplesLikeQt()
    {
        QFETCH(bool, alongRows);
        for (int length = 1; length <= 8192; ++length) {
            const std::vector<int> expected = positionsSampledByQt(length, alongRows);
            QCOMPARE(halvedLength(length), int(expected.size()));
            if (halfSampleIndices(length) != expected)
                QFAIL(qPrintable(QStringLiteral("length %1 samples differently").arg(length)));
        }
    }

    void knownSamples()
    {
        QCOMPARE(halfSampleIndices(8), (std::vector<int>{1, 3, 5, 7}));
        const std::vector<int> of101 = halfSampleIndices(101);
        QCOMPARE(int(of101.size()), 51);
        for (int j = 0; j < 51; ++j)
            QCOMPARE(of101[size_t(j)], 2 * j);
    }

    // The two sides are sampled independently: whole images agree with Qt,
    // on every size up to 40 x 40 and on awkward larger ones.
    void wholeImagesHalveLikeQt()
    {
        std::mt19937 rng(11);
        QVector<QSize> sizes;
        for (int w = 1; w <= 40; ++w)
            for (int h = 1; h <= 40; ++h)
                sizes << QSize(w, h);
        sizes << QSize(129, 257) << QSize(1023, 3) << QSize(4001, 2999) << QSize(6000, 4000)
              << QSize(1, 1100) << QSize(1100, 1);
        for (const QSize& size : sizes) {
            QImage grey = greyImageOf(size);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    grey.scanLine(y)[x] = uchar(rng());
            const QImage expected = halvedByQt(grey);
            const QImage actual = halveGrey(grey);
            QCOMPARE(actual.size(), expected.size());
            QCOMPARE(actual.format(), QImage::Format_Indexed8);
            QCOMPARE(actual.colorTable(), grey.colorTable());
            for (int y = 0; y < expected.height(); ++y) {
                if (memcmp(actual.constScanLine(y), expected.constScanLine(y),
                           size_t(expected.width())) != 0)
                    QFAIL(qPrintable(QStringLiteral("%1 x %2 differs in row %3")
                                         .arg(size.width()).arg(size.height()).arg(y)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(HalfSamplingTest)
#include "tst_half_sampling.moc"
