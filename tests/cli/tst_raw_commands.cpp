// Raw frames through the command line: generated with known shake, merged into
// a DNG in the order of their exposure times with even offsets, developed for
// a picture output, and merged by batch into a DNG per bracket.

#include "common/cli_run.h"

#include <KorvoHDRImageFile.h>
#include <KorvoHDRRawMerge.h>

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// initTestCase generates the raw bracket once with the generate command; the other tests read
// m_frames and m_expected, so they depend on it having succeeded.
class TestRawCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void mergeIntoDng();
    void developedMerge();
    void batchWritesDng();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
    // The file paths printed by generate, in the order printed.
    QStringList m_frames; // darkest first
    // The offsets generate printed, in the same order as m_frames.
    QList<QPoint> m_expected;
};

void TestRawCommands::initTestCase()
{
    // Generate prints one line per frame: the file path first and an offset "(x, y)" further on.
    const CliRun run = runKorvohdr({"generate", "--raw", "--size", "320x200", "--count", "3", "--shake", "3",
                                    "-o", path("bracket")});
    QCOMPARE(run.exitCode, 0);
    for (const QByteArray& line : run.out.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // Lines with fewer than four words, such as the trailing empty one, are skipped.
        if (words.size() < 4)
            continue;
        m_frames.append(QString::fromUtf8(words[0]));
        // Signed integers inside parentheses, separated by a comma and a space.
        QRegularExpression offset(QStringLiteral("\\((-?\\d+), (-?\\d+)\\)"));
        const QRegularExpressionMatch m = offset.match(QString::fromUtf8(line));
        QVERIFY(m.hasMatch());
        m_expected.append(QPoint(m.captured(1).toInt(), m.captured(2).toInt()));
    }
    QCOMPARE(m_frames.size(), 3);
    for (const QPoint& p : m_expected)
        QVERIFY(p.x() % 2 == 0 && p.y() % 2 == 0);
    for (const QString& frame : m_frames)
        QVERIFY(KorvoHDRRawMerge::isRawFile(frame));
}

void TestRawCommands::mergeIntoDng()
{
    const QString out = path("merged.dng");
    // The frames are passed out of order; the JSON must list them back in m_frames order, sorted
    // by exposure time.
    const CliRun run = runKorvohdr({"merge", "--align", "--json", "-o", out, m_frames[2], m_frames[0], m_frames[1]});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject json = run.json();
    QCOMPARE(json.value("ok").toBool(), true);
    // 640 is twice the 320 width given to generate, as the mosaic size check below also expects.
    QCOMPARE(json.value("width").toInt(), 640);
    const QJsonArray exposures = json.value("exposures").toArray();
    for (int k = 0; k < 3; ++k)
        QCOMPARE(exposures[k].toObject().value("file").toString(), m_frames[k]);
    const QJsonArray offsets = json.value("offsets").toArray();
    for (int k = 0; k < 3; ++k)
        QCOMPARE(QPoint(offsets[k].toArray()[0].toInt(), offsets[k].toArray()[1].toInt()), m_expected[k]);
    QCOMPARE(KorvoHDRRawMerge::mosaicSize(out), QSize(640, 400));
    const KorvoHDRExposureInfo median = KorvoHDRExposureInfo::fromFile(out);
    // The merged DNG carries the exposure time of the middle frame.
    QVERIFY(std::abs(median.exposureTime() - KorvoHDRExposureInfo::fromFile(m_frames[1]).exposureTime()) < 1e-6);
}

void TestRawCommands::developedMerge()
{
    const QString out = path("merged.tif");
    // The .tif output with --depth 16 makes merge develop the raw frames into a picture.
    const CliRun run = runKorvohdr({"merge", "--align", "--depth", "16", "-o", out, m_frames[0], m_frames[1], m_frames[2]});
    QCOMPARE(run.exitCode, 0);
    QImage merged;
    QString error;
    QVERIFY2(KorvoHDRImageFile::read(out, merged, error, 16), qPrintable(error));
    QCOMPARE(merged.size(), QSize(640, 400));
    // 64 bits per pixel, which is 16 bits per channel.
    QCOMPARE(merged.depth(), 64);
}

void TestRawCommands::batchWritesDng()
{
    QVERIFY(QDir().mkpath(path("out")));
    // Batch is given the folder generate wrote to, with an existing output folder.
    const CliRun run = runKorvohdr({"batch", "--format", "dng", "-o", path("out"), path("bracket")});
    QCOMPARE(run.exitCode, 0);
    const QString written = path("out/exposure_1_hdr.dng");
    // Batch prints the path of each file it writes.
    QVERIFY2(run.out.contains(written.toUtf8()), run.out.constData());
    QCOMPARE(KorvoHDRRawMerge::mosaicSize(written), QSize(640, 400));
}

QTEST_GUILESS_MAIN(TestRawCommands)
#include "tst_raw_commands.moc"
