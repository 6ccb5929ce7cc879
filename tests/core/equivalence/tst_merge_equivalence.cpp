/*
 * Checks that combineExposuresCpu gives the pixels of reference::literalCombine on random brackets
 * in every QImage format, on brackets mixing formats, on identical exposures, on exposures read at
 * offsets and on real brackets when they are present. combinedFast converts each exposure to its
 * word format before combining, and firstDifference turns the first mismatch into text, so a
 * failure names the pixel and both values.
 */
#include "core/common/pixel_words.h"
#include "core/merge/hdr_combine_cpu.h"
#include "common/real_brackets.h"
#include "random_images.h"
#include "reference/literal_align.h"
#include "reference/literal_merge.h"

#include <QtTest/QTest>

#include <random>

namespace {

// The combination reads words; each exposure is given as the words
// QImage::pixel reads from it.
QImage combinedFast(const QList<QImage>& exposures)
{
    QList<QImage> words;
    // Exposures already in a word format pass unchanged; the others go through pixelWordFormat's
    // choice.
    for (const QImage& exposure : exposures)
        words.append(isWordFormat(exposure.format())
                         ? exposure
                         : exposure.convertToFormat(pixelWordFormat(exposure)));
    QImage result(exposures.first().size(), QImage::Format_RGB32);
    // No offsets are passed; the results are compared with the literal combine of the untranslated
    // exposures.
    combineExposuresCpu(words, QVector<QPoint>(), result);
    return result;
}

// First differing pixel, or an empty string.
QString firstDifference(const QImage& actual, const QImage& expected)
{
    // Size and format are checked first, since the pixel loop reads both images at the expected
    // image's coordinates.
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return QStringLiteral("size or format differs");
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            // Pixels are compared as QRgb and printed as eight zero-padded hex digits, e.g.
            // ff0a0b0c.
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("(%1, %2): %3 instead of %4")
                    .arg(x).arg(y)
                    .arg(actual.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'));
        }
    }
    // An empty string means every pixel matched; callers test isEmpty or compare with QString().
    return QString();
}

QList<QImage::Format> everyFormat()
{
    QList<QImage::Format> formats;
    // Counting from Format_Mono leaves out Format_Invalid and covers every other format up to
    // NImageFormats.
    for (int f = QImage::Format_Mono; f < QImage::NImageFormats; ++f)
        formats.append(QImage::Format(f));
    return formats;
}

} // namespace

// The fast weighted mean gives the very pixels of the plain per-pixel QColor
// computation.
class MergeEquivalenceTest : public QObject
{
    Q_OBJECT

private slots:
    void randomPictures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("count");
        const QList<QSize> sizes{QSize(1, 1), QSize(3, 2), QSize(37, 13), QSize(129, 257),
                                 QSize(8, 8), QSize(101, 101)};
        for (const QSize& size : sizes) {
            // 1x1, 3x2, 8x8 and 37x13 (481 pixels) get counts 2 to 9; 129x257 and 101x101 stay at
            // 2 to 5.
            for (int n = 2; n <= 9; ++n) // beyond five on the smaller sizes, to stay quick
                if (n <= 5 || size.width() * size.height() <= 1000)
                    QTest::addRow("%dx%d n=%d", size.width(), size.height(), n) << size << n;
        }
    }

    // Every format, each bracket of one format, then one bracket mixing formats.
    void randomPictures()
    {
        QFETCH(QSize, size);
        QFETCH(int, count);
        std::mt19937 rng(quint32(size.width() * 1000 + size.height() * 10 + count));
        const QList<QImage::Format> formats = everyFormat();
        // One generator runs through all formats, so each format's bracket has different pixels,
        // yet every row is reproducible from its seed.
        for (QImage::Format format : formats) {
            QList<QImage> exposures;
            for (int k = 0; k < count; ++k)
                exposures.append(randomImage(size, format, rng));
            const QString difference =
                firstDifference(combinedFast(exposures), reference::literalCombine(exposures));
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QStringLiteral("format %1: %2").arg(int(format)).arg(difference)));
        }
        QList<QImage> mixed;
        for (int k = 0; k < count; ++k)
            mixed.append(randomImage(size, formats[int(rng() % formats.size())], rng));
        const QString difference =
            firstDifference(combinedFast(mixed), reference::literalCombine(mixed));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Exposures that agree on every pixel: the quotient lands on or just
    // beside whole numbers, where the tolerance decides.
    void identicalExposures()
    {
        std::mt19937 rng(5);
        for (int n = 2; n <= 9; ++n) {
            const QImage picture = randomImage(QSize(256, 64), QImage::Format_RGB32, rng);
            // The three rows step one channel value at a time from 0 to 255: grey, red against
            // green, and green between full red and blue.
            QImage ramp(256, 3, QImage::Format_RGB32);
            for (int x = 0; x < 256; ++x) {
                ramp.setPixel(x, 0, qRgb(x, x, x));
                ramp.setPixel(x, 1, qRgb(x, 255 - x, 0));
                ramp.setPixel(x, 2, qRgb(255, x, 255));
            }
            for (const QImage& image : {picture, ramp}) {
                // n copies of one image, so every exposure agrees on every pixel.
                const QList<QImage> exposures(n, image);
                const QImage fast = combinedFast(exposures);
                QCOMPARE(firstDifference(fast, reference::literalCombine(exposures)), QString());
            }
        }
    }

    // Reading the exposures where a translation would put them gives the mean
    // of the translated copies, uncovered borders black, also for offsets
    // larger than the picture.
    void translatedInPlace_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QVector<QPoint>>("offsets");
        QTest::addColumn<int>("format");
        // Both lists start at (0, 0); the large one also holds offsets beyond the 129x257 size,
        // such as 300 down and 129 left.
        const QVector<QPoint> small{QPoint(0, 0), QPoint(1, -1), QPoint(-3, 2), QPoint(2, 5),
                                    QPoint(-1, 0)};
        const QVector<QPoint> large{QPoint(0, 0), QPoint(40, 0), QPoint(-5, -20), QPoint(0, 300),
                                    QPoint(-129, 3)};
        for (const QSize& size : {QSize(37, 13), QSize(129, 257), QSize(3, 2), QSize(1, 1)}) {
            for (int n = 2; n <= 5; ++n) {
                for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32,
                                              QImage::Format_ARGB32_Premultiplied}) {
                    QTest::addRow("%dx%d n=%d small, format %d", size.width(), size.height(), n,
                                  int(format)) << size << small.mid(0, n) << int(format);
                    QTest::addRow("%dx%d n=%d large, format %d", size.width(), size.height(), n,
                                  int(format)) << size << large.mid(0, n) << int(format);
                }
            }
        }
    }

    void translatedInPlace()
    {
        QFETCH(QSize, size);
        QFETCH(QVector<QPoint>, offsets);
        QFETCH(int, format);
        std::mt19937 rng(quint32(size.width() + 31 * offsets.size()));
        QList<QImage> exposures;
        QList<QImage> translated;
        for (int k = 0; k < offsets.size(); ++k) {
            exposures.append(randomImage(size, QImage::Format(format), rng));
            // Exposure 0 is used as it stands; the others are translated first, so the literal
            // combine needs no offsets.
            translated.append(k == 0 ? exposures[k]
                                     : reference::literalTranslate(exposures[k], offsets[k].x(),
                                                                   offsets[k].y()));
        }
        QImage result(size, QImage::Format_RGB32);
        combineExposuresCpu(exposures, offsets, result);
        // Reading at offsets inside the combination must match combining copies that were
        // translated beforehand.
        QCOMPARE(firstDifference(result, reference::literalCombine(translated)), QString());
    }

    // The real brackets, each cut to a centre of at most 1024 x 768 so that
    // the plain computation stays quick.
    void realBrackets()
    {
        const QStringList sets = realBracketSets();
        if (sets.isEmpty())
            QSKIP("the real brackets are not here");
        for (const QString& set : sets) {
            const QList<QImage> exposures = readRealBracket(set, QSize(1024, 768));
            for (const QImage& image : exposures)
                QVERIFY2(!image.isNull(), qPrintable(set));
            // A bracket needs at least two exposures for the comparison to mean anything.
            QVERIFY(exposures.size() >= 2);
            const QString difference = firstDifference(combinedFast(exposures),
                                                       reference::literalCombine(exposures));
            QVERIFY2(difference.isEmpty(), qPrintable(set + QStringLiteral(": ") + difference));
        }
    }
};

QTEST_GUILESS_MAIN(MergeEquivalenceTest)
#include "tst_merge_equivalence.moc"
