// Alignment work done ahead, exposure by exposure, as a program does while it
// still decodes the rest of a bracket: the offsets are those of aligning the
// bracket at once, and a picture changed after it was prepared is not
// mistaken for the one prepared.

#include "KorvoHDRMerge.h"
#include "cli/bracket_generator.h"
#include "core/align/prepared_pyramids.h"
#include "core/common/mtb_search.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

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
    // Small exposures are searched side by side, large ones one at a time on every core.
    QTest::newRow("small, 5 exposures") << QSize(480, 320) << 5;
    QTest::newRow("large, 3 exposures") << QSize(1800, 1200) << 3;
}

void TestPreparedAlignment::sameOffsetsAsAlignedAtOnce()
{
    QFETCH(QSize, size);
    QFETCH(int, count);
    BracketParameters parameters = BracketParameters::sized(size.width(), size.height(), count, 7);
    parameters.maxShake = 6;
    const QList<QImage> exposures = generateBracket(parameters).exposures;
    const QList<QPoint> atOnce = offsetsOf(exposures);
    QCOMPARE(atOnce.size(), count);

    // As a reader does it: each exposure as it comes, two at a time.
    QtConcurrent::blockingMap(exposures, [](const QImage& e) { KorvoHDRMerge::prepareAlignment(e); });
    QCOMPARE(offsetsOf(exposures), atOnce);
    // The prepared work was taken by the search, not left behind.
    const int levels = alignmentLevels(size.width(), size.height());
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
