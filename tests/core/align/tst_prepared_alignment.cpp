// Alignment work done ahead, exposure by exposure, as a program does while it
// still decodes the rest of a bracket: the offsets are those of aligning the
// bracket at once, and a picture changed after it was prepared is not
// mistaken for the one prepared.

#include "KorvoHDRMerge.h"
#include "KorvoHDRSceneSignature.h"
#include "cli/bracket_generator.h"
#include "core/align/prepared_pyramids.h"
#include "core/common/mtb_search.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

#include <vector>

namespace {

QList<QPoint> offsetsOf(const QList<QImage>& exposures)
{
    QList<QPoint> offsets;
    QString error;
    if (!KorvoHDRMerge::estimateOffsets(exposures, false, offsets, error))
        qWarning("%s", qPrintable(error));
    return offsets;
}

} // namespace

class TestPreparedAlignment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameOffsetsAsAlignedAtOnce_data();
    void sameOffsetsAsAlignedAtOnce();
    void changedPictureIsNotMistaken();
};

void TestPreparedAlignment::sameOffsetsAsAlignedAtOnce_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("withSignature");
    // Small exposures are searched side by side, large ones one at a time on
    // every core; a batch prepares them while making their scene signatures
    // (from the same greys when the pictures are large enough to be reduced).
    QTest::newRow("small, 5 exposures") << QSize(480, 320) << 5 << false;
    QTest::newRow("large, 3 exposures") << QSize(1800, 1200) << 3 << false;
    QTest::newRow("small, 5 exposures, with their signatures") << QSize(480, 320) << 5 << true;
    QTest::newRow("large, 3 exposures, with their signatures") << QSize(1800, 1200) << 3 << true;
}

void TestPreparedAlignment::sameOffsetsAsAlignedAtOnce()
{
    QFETCH(QSize, size);
    QFETCH(int, count);
    QFETCH(bool, withSignature);
    BracketParameters parameters = BracketParameters::sized(size.width(), size.height(), count, 7);
    parameters.maxShake = 6;
    const QList<QImage> exposures = generateBracket(parameters).exposures;
    const QList<QPoint> atOnce = offsetsOf(exposures);
    QCOMPARE(atOnce.size(), count);

    // As a reader does it: each exposure as it comes, two at a time.
    if (withSignature) {
        std::vector<KorvoHDRSceneSignature> signatures(static_cast<size_t>(count));
        QtConcurrent::blockingMap(exposures, [&](const QImage& e) {
            signatures[size_t(&e - exposures.constData())] =
                KorvoHDRSceneSignature::fromDecodedFilePreparingAlignment(e);
        });
        const KorvoHDRSceneSignature first = KorvoHDRSceneSignature::fromDecodedFile(exposures[0]);
        for (int k = 0; k < count; ++k) {
            const KorvoHDRSceneSignature plain = KorvoHDRSceneSignature::fromDecodedFile(exposures[k]);
            QCOMPARE(signatures[size_t(k)].lightness(), plain.lightness());
            QCOMPARE(signatures[size_t(k)].difference(first), plain.difference(first));
        }
    } else {
        QtConcurrent::blockingMap(exposures, [](const QImage& e) { KorvoHDRMerge::prepareAlignment(e); });
    }
    const int levels = alignmentLevels(size.width(), size.height());
    if (withSignature) // prepared indeed (the search makes this one again)
        QVERIFY(!takePreparedPyramid(exposures.last(), levels).empty());
    QCOMPARE(offsetsOf(exposures), atOnce);
    // The prepared work was taken by the search, not left behind.
    for (const QImage& exposure : exposures)
        QVERIFY(takePreparedPyramid(exposure, levels).empty());
}

void TestPreparedAlignment::changedPictureIsNotMistaken()
{
    BracketParameters parameters = BracketParameters::sized(400, 300, 3, 11);
    parameters.maxShake = 5;
    QList<QImage> exposures = generateBracket(parameters).exposures;
    for (const QImage& exposure : exposures)
        KorvoHDRMerge::prepareAlignment(exposure);
    // The last exposure becomes a copy of the first, moved: prepared work on
    // its old pixels must not decide its offset.
    QImage& last = exposures.last();
    QPainter(&last).drawImage(QPoint(3, -2), exposures.first());
    QList<QImage> fresh;
    for (const QImage& exposure : exposures)
        fresh.append(exposure.copy());
    QCOMPARE(offsetsOf(exposures), offsetsOf(fresh));
}

QTEST_GUILESS_MAIN(TestPreparedAlignment)
#include "tst_prepared_alignment.moc"
