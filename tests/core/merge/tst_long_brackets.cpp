// Brackets of up to nine exposures, as cameras shoot interiors: the calls
// with merge options take them whole and align them; the calls of the
// two-flag interface keep their limit of five and their message.

#include "KorvoHDRMerge.h"
#include "KorvoHDRMergeThread.h"
#include "cli/bracket_generator.h"

#include <QtTest/QtTest>

#include <functional>

namespace {

const QString kClassicMessage = QStringLiteral("You need to add 2~5 images to merge");
const QString kOptionsMessage =
    QStringLiteral("You need to add 2~9 images to merge (at most 9 exposures)");

using Call = std::function<bool(const QList<QImage>&, QString&)>;

bool runThread(KorvoHDRMergeThread& thread, QString& error)
{
    thread.start();
    thread.wait();
    error += thread.getErrorInfo();
    return thread.successful();
}

// Every entry that takes a bracket, by name.
Call callNamed(const QString& name)
{
    const KorvoHDRMergeOptions options(false, true);
    if (name == QLatin1String("classic merge"))
        return [](const QList<QImage>& images, QString& error) {
            QList<QImage> copy = images;
            QImage result;
            return KorvoHDRMerge::merge(copy, {}, result, error, false, true);
        };
    if (name == QLatin1String("classic estimateOffsets"))
        return [](const QList<QImage>& images, QString& error) {
            QList<QPoint> offsets;
            return KorvoHDRMerge::estimateOffsets(images, false, offsets, error);
        };
    if (name == QLatin1String("classic thread"))
        return [](const QList<QImage>& images, QString& error) {
            QList<QImage> copy = images;
            KorvoHDRMergeThread thread(copy, false, true);
            return runThread(thread, error);
        };
    if (name == QLatin1String("merge"))
        return [options](const QList<QImage>& images, QString& error) {
            QImage result;
            return KorvoHDRMerge::merge(images, options, result, error);
        };
    if (name == QLatin1String("merge16"))
        return [options](const QList<QImage>& images, QString& error) {
            QImage result;
            return KorvoHDRMerge::merge16(images, options, result, error);
        };
    if (name == QLatin1String("estimateOffsets"))
        return [options](const QList<QImage>& images, QString& error) {
            QList<QPoint> offsets;
            return KorvoHDRMerge::estimateOffsets(images, options, offsets, error);
        };
    return [options](const QList<QImage>& images, QString& error) {
        KorvoHDRMergeThread thread(images, options);
        return runThread(thread, error);
    };
}

SyntheticBracket shakenBracket(int count)
{
    // Two pyramid levels: shakes of up to 4 pixels between neighbours are in reach.
    return generateBracket(BracketParameters::sized(480, 320, count, quint32(count)));
}

} // namespace

class TestLongBrackets : public QObject
{
    Q_OBJECT
private slots:
    void countLimitOfEachCall_data();
    void countLimitOfEachCall();
    void longBracketsMergeAndAlign_data();
    void longBracketsMergeAndAlign();
};

void TestLongBrackets::countLimitOfEachCall_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("message"); // empty: accepted
    for (const char* classic : {"classic merge", "classic estimateOffsets", "classic thread"}) {
        QTest::addRow("%s, 5", classic) << classic << 5 << QString();
        QTest::addRow("%s, 6", classic) << classic << 6 << kClassicMessage;
        QTest::addRow("%s, 1", classic) << classic << 1 << kClassicMessage;
    }
    for (const char* call : {"merge", "merge16", "estimateOffsets", "options thread"}) {
        QTest::addRow("%s, 6", call) << call << 6 << QString();
        QTest::addRow("%s, 9", call) << call << 9 << QString();
        QTest::addRow("%s, 10", call) << call << 10 << kOptionsMessage;
        QTest::addRow("%s, 1", call) << call << 1 << kOptionsMessage;
    }
}

// The limit and the message of the call used; a refusal appends its message
// to the text already there and nothing else.
void TestLongBrackets::countLimitOfEachCall()
{
    QFETCH(QString, call);
    QFETCH(int, count);
    QFETCH(QString, message);
    QList<QImage> images;
    for (int k = 0; k < count; ++k) {
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(qRgb(20 * k, 100, 200 - 15 * k));
        images.append(image);
    }
    QString error = QStringLiteral("before.");
    const bool accepted = callNamed(call)(images, error);
    QCOMPARE(accepted, message.isEmpty());
    QCOMPARE(error, QStringLiteral("before.") + message);
}

void TestLongBrackets::longBracketsMergeAndAlign_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("7 exposures") << 7;
    QTest::newRow("9 exposures") << 9;
}

// The known shakes are found by the estimate, the 8-bit merge and the
// 16-bit merge alike, each exposure chained onto the one before; the 16-bit
// result is the 8-bit one at finer steps, and the thread gives the call's
// very pixels.
void TestLongBrackets::longBracketsMergeAndAlign()
{
    QFETCH(int, count);
    const SyntheticBracket bracket = shakenBracket(count);
    QCOMPARE(bracket.exposures.size(), count);
    const QList<QPoint> expected = bracket.expectedOffsets();
    QVERIFY(expected != QList<QPoint>(count, QPoint(0, 0)));
    const KorvoHDRMergeOptions options(false, true);

    QList<QPoint> offsets;
    QString error;
    QVERIFY(KorvoHDRMerge::estimateOffsets(bracket.exposures, options, offsets, error));
    QCOMPARE(offsets, expected);

    QImage merged;
    KorvoHDRMergeReport report;
    QVERIFY2(KorvoHDRMerge::merge(bracket.exposures, options, merged, error, &report),
             qPrintable(error));
    QCOMPARE(report.offsets(), expected);
    QCOMPARE(merged.size(), bracket.exposures[0].size());
    QCOMPARE(merged.format(), QImage::Format_RGB32);

    QImage deep;
    KorvoHDRMergeReport deepReport;
    QVERIFY(KorvoHDRMerge::merge16(bracket.exposures, options, deep, error, &deepReport));
    QCOMPARE(deepReport.offsets(), expected);
    QCOMPARE(deep.format(), QImage::Format_RGBX64);
    for (int y = 0; y < deep.height(); ++y) {
        const QRgba64* row = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
        for (int x = 0; x < deep.width(); ++x) {
            const QRgb eight = merged.pixel(x, y);
            QVERIFY2(qAbs(row[x].red8() - qRed(eight)) <= 1 && qAbs(row[x].green8() - qGreen(eight)) <= 1
                         && qAbs(row[x].blue8() - qBlue(eight)) <= 1,
                     qPrintable(QStringLiteral("x=%1 y=%2").arg(x).arg(y)));
        }
    }

    KorvoHDRMergeThread thread(bracket.exposures, options);
    thread.start();
    QVERIFY(thread.wait(60000));
    QVERIFY(thread.successful());
    QCOMPARE(thread.getResult(), merged);
    QCOMPARE(thread.report().offsets(), expected);
}

QTEST_GUILESS_MAIN(TestLongBrackets)
#include "tst_long_brackets.moc"
