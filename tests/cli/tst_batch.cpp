#include "cli/bracket_generator.h"
#include "common/cli_run.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

#include <exiv2/exiv2.hpp>

#include <csignal>

namespace {

struct Run : CliRun
{
    // Every line of output as JSON: the groups, then the summary.
    QList<QJsonObject> lines() const { return jsonLines(); }
};

Run korvohdr(const QStringList& arguments)
{
    return Run{runKorvohdr(QStringList{"batch"} + arguments)};
}

// Writes what a camera would record into a picture file.
void writeExif(const QString& path, int secondsIntoTheShoot, int exposureDenominator)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Maker";
    exif["Exif.Image.Model"] = "One";
    const QDateTime when = QDateTime(QDate(2024, 6, 1), QTime(20, 0)).addSecs(secondsIntoTheShoot);
    exif["Exif.Photo.DateTimeOriginal"] =
        when.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, exposureDenominator);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(8, 1);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
    image->writeMetadata();
}

// "how the group ended, its kind, its frame count", as the tests compare them.
QStringList describe(const QList<QJsonObject>& lines)
{
    QStringList groups;
    for (const QJsonObject& line : lines) {
        if (!line.contains("summary"))
            groups.append(QStringLiteral("%1 %2 %3: %4")
                              .arg(line["kind"].toString())
                              .arg(line["files"].toArray().size())
                              .arg(line["ended"].toString(), line["status"].toString()));
    }
    return groups;
}

} // namespace

class TestBatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dryRunListsTheGroups();
    void framesWithoutExifInRunsOfCount();
    void mergesEveryBracketAndKeepsExistingOutputs();
    void failedBracketDoesNotStopTheBatch();
    void failedMergeGivesItsFramesBack();
    void sameOutputNameFailsTheSecondBracket();
    void usageErrors_data();
    void usageErrors();
    void interruptFinishesTheCurrentWrite();
    void longSeriesMergesNineWithItsEnds();

private:
    QString card() const { return dir.filePath("card"); }
    QString out() const { return dir.filePath("out"); }
    QTemporaryDir dir;
};

// A card as a photographer brings it home: a bracket, the same bracket again
// straight after (split by its repeated exposure), a single shot of another
// scene, a bracket of a third scene, and four frames that lost their EXIF.
// Frames are 240 x 160 JPEGs with EXIF written by Exiv2.
void TestBatch::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(card()));
    int second = 0;
    int number = 1;
    const auto shoot = [&](quint32 seed, int frames, bool withExif, int firstDenominator) {
        BracketParameters parameters = BracketParameters::sized(
            240, 160, std::max(frames, 2), seed);
        const SyntheticBracket bracket = generateBracket(parameters);
        for (int k = 0; k < frames; ++k) {
            const QString path = QDir(card()).filePath(
                QStringLiteral("%1_%2.jpg").arg(withExif ? "IMG" : "LOST").arg(number++, 4, 10, QChar('0')));
            QVERIFY(bracket.exposures[k].save(path, "JPEG", 95));
            if (withExif)
                writeExif(path, second++, firstDenominator >> (2 * k)); // 2 EV apart
        }
    };
    shoot(1, 3, true, 400); // 1/400, 1/100, 1/25
    shoot(1, 3, true, 400);
    shoot(2, 1, true, 50);  // no exposure of the brackets around it: its scene sets it apart
    shoot(3, 3, true, 400);
    shoot(4, 4, false, 0);
}

void TestBatch::dryRunListsTheGroups()
{
    const Run run = korvohdr({"--dry-run", "--json", "-o", out(), card()});
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> lines = run.lines();
    QCOMPARE(describe(lines), (QStringList{"bracket 3 exposure repeated: planned",
                                           "bracket 3 scene changed: planned",
                                           "single 1 scene changed: single shot",
                                           "bracket 3 last frame: planned",
                                           "ungrouped 4 no capture time: ungrouped"}));
    QCOMPARE(lines[0]["files"].toArray()[0].toString(), QDir(card()).filePath("IMG_0001.jpg"));
    QCOMPARE(lines[0]["output"].toString(), QDir(out()).filePath("IMG_0001_hdr.jpg"));
    QCOMPARE(lines[0]["exposures"].toArray()[2].toObject()["exposure_time"].toDouble(), 1.0 / 25);
    QCOMPARE(lines[0]["method"].toString(), QStringLiteral("mean"));
    QVERIFY(lines.last()["summary"].toBool());
    // Each bracket names the method, as merge's JSON does.
    const Run fused = korvohdr({"--dry-run", "--json", "--method", "fusion", "-o", out(), card()});
    QCOMPARE(fused.exitCode, 0);
    for (const QJsonObject& line : fused.lines())
        QVERIFY(line["summary"].toBool() || line["method"].toString() == QStringLiteral("fusion"));
    QCOMPARE(lines.last()["planned"].toInt(), 3);
    QVERIFY(!QFileInfo::exists(out()));

    // The listing for people names the frames and what became of them.
    const Run text = korvohdr({"--dry-run", "-o", out(), card()});
    QVERIFY(text.out.contains("IMG_0004.jpg  1/400 s  f/8  ISO 100"));
    QVERIFY(text.out.contains("ended: exposure repeated"));
    QVERIFY(text.out.contains("single shot: skipped"));
}

void TestBatch::framesWithoutExifInRunsOfCount()
{
    const Run run = korvohdr({"--dry-run", "--json", "--count", "2", "-o", out(), card()});
    QCOMPARE(run.exitCode, 0);
    const QStringList groups = describe(run.lines());
    QCOMPARE(groups.mid(4), (QStringList{"bracket 2 run complete: planned",
                                         "bracket 2 run complete: planned"}));
}

void TestBatch::mergesEveryBracketAndKeepsExistingOutputs()
{
    const QString target = dir.filePath("merged");
    const Run run = korvohdr({"--json", "--align", "--format", "png", "-o", target, card()});
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> lines = run.lines();
    QCOMPARE(lines.last()["merged"].toInt(), 3);
    for (const char* name : {"IMG_0001_hdr.png", "IMG_0004_hdr.png", "IMG_0008_hdr.png"}) {
        const QImage merged(QDir(target).filePath(name));
        QCOMPARE(merged.size(), QSize(240, 160));
    }
    QCOMPARE(lines[0]["offsets"].toArray().size(), 3);
    QVERIFY(lines[0]["ok"].toBool());
    QCOMPARE(QDir(target).entryList(QDir::Files).size(), 3);

    // Run again: every output exists and is kept, byte for byte.
    const QString first = QDir(target).filePath("IMG_0001_hdr.png");
    QFile::remove(QDir(target).filePath("IMG_0004_hdr.png"));
    QImage(240, 160, QImage::Format_RGB32).save(first);
    const QByteArray before = fileBytes(first);
    const Run again = korvohdr({"--json", "--format", "png", "-o", target, card()});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(describe(again.lines()).mid(0, 2), (QStringList{"bracket 3 exposure repeated: skipped",
                                                             "bracket 3 scene changed: merged"}));
    QCOMPARE(fileBytes(first), before);

    const Run replace = korvohdr({"--json", "--overwrite", "--format", "png", "-o", target, card()});
    QCOMPARE(replace.exitCode, 0);
    QCOMPARE(replace.lines().last()["merged"].toInt(), 3);
    QVERIFY(fileBytes(first) != before);
}

void TestBatch::failedBracketDoesNotStopTheBatch()
{
    QTemporaryDir broken;
    for (const char* name : {"LOST_0012.jpg", "LOST_0013.jpg", "LOST_0014.jpg"})
        QVERIFY(QFile::copy(QDir(card()).filePath(name), broken.filePath(name)));
    QFile cut(broken.filePath("LOST_0011.jpg")); // half a JPEG: refused, named
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(fileBytes(QDir(card()).filePath("LOST_0011.jpg")).left(800));
    cut.close();

    const Run run = korvohdr({"--json", "--count", "2", "-o", broken.filePath("out"), broken.path()});
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> lines = run.lines();
    QCOMPARE(describe(lines), (QStringList{"bracket 2 run complete: failed",
                                           "bracket 2 run complete: merged"}));
    QVERIFY(lines[0]["error"].toString().contains("LOST_0011.jpg"));
    QVERIFY(!lines[0]["ok"].toBool());
    QCOMPARE(QDir(broken.filePath("out")).entryList(QDir::Files), QStringList{"LOST_0013_hdr.jpg"});
}

// A merge that fails (exposures of two sizes) still hands its frames to the
// decodes of the next brackets, which may be waiting for them: the batch goes
// on and ends.
void TestBatch::failedMergeGivesItsFramesBack()
{
    QTemporaryDir folder;
    const QString lost = QDir(card()).filePath("LOST_0011.jpg");
    QVERIFY(QFile::copy(lost, folder.filePath("A_1.jpg")));
    QVERIFY(QImage(lost).scaled(200, 160).save(folder.filePath("A_2.jpg"), "JPEG", 95));
    for (const char* bracket : {"B", "C"}) {
        QVERIFY(QFile::copy(QDir(card()).filePath("LOST_0013.jpg"), folder.filePath(QStringLiteral("%1_1.jpg").arg(bracket))));
        QVERIFY(QFile::copy(QDir(card()).filePath("LOST_0014.jpg"), folder.filePath(QStringLiteral("%1_2.jpg").arg(bracket))));
    }
    const Run run = korvohdr({"--json", "--align", "--count", "2", "-o", folder.filePath("out"), folder.path()});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(describe(run.lines()), (QStringList{"bracket 2 run complete: failed",
                                                 "bracket 2 run complete: merged",
                                                 "bracket 2 run complete: merged"}));
    QCOMPARE(QDir(folder.filePath("out")).entryList(QDir::Files),
             (QStringList{"B_1_hdr.jpg", "C_1_hdr.jpg"}));
    // C, the same frames as B, is decoded, aligned and merged into the memory
    // B let go (its frames, grey images and result): the same picture.
    const QImage b(folder.filePath("out/B_1_hdr.jpg"));
    QVERIFY(!b.isNull());
    QCOMPARE(QImage(folder.filePath("out/C_1_hdr.jpg")), b);
}

// Two folders whose brackets start with frames of the same name: the second
// bracket must not replace what the first just wrote.
void TestBatch::sameOutputNameFailsTheSecondBracket()
{
    QTemporaryDir two;
    QVERIFY(QDir().mkpath(two.filePath("a")) && QDir().mkpath(two.filePath("b")));
    for (int k = 1; k <= 3; ++k) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(k, 4, 10, QChar('0'));
        QVERIFY(QFile::copy(QDir(card()).filePath(name), two.filePath("a/" + name)));
        QVERIFY(QFile::copy(QDir(card()).filePath(QStringLiteral("IMG_%1.jpg").arg(k + 7, 4, 10, QChar('0'))),
                            two.filePath("b/" + name)));
    }
    const Run run = korvohdr({"--json", "-o", two.filePath("out"), two.filePath("a"), two.filePath("b")});
    QCOMPARE(run.exitCode, 1);
    const QList<QJsonObject> lines = run.lines();
    QCOMPARE(describe(lines), (QStringList{"bracket 3 exposure repeated: merged",
                                           "bracket 3 last frame: failed"}));
    QVERIFY(lines[1]["error"].toString().contains("already written"));
}

void TestBatch::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no output folder") << QStringList{"in"} << 2;
    QTest::newRow("no inputs") << QStringList{"-o", "out"} << 2;
    QTest::newRow("16 bits as JPEG") << QStringList{"--depth", "16", "-o", "out", "in"} << 2;
    QTest::newRow("count beyond nine") << QStringList{"--count", "10", "-o", "out", "in"} << 2;
    QTest::newRow("unknown format") << QStringList{"--format", "gif", "-o", "out", "in"} << 2;
    QTest::newRow("unknown option") << QStringList{"--fast", "-o", "out", "in"} << 2;
    QTest::newRow("input missing") << QStringList{"-o", "out", "/no/such/folder"} << 1;
    // Values joined with '=' are read, and checked, as separate ones are.
    QTest::newRow("joined count beyond nine") << QStringList{"--count=10", "-o", "out", "in"} << 2;
    QTest::newRow("joined values read") << QStringList{"--gap=10", "--count=3", "--output=out",
                                                       "/no/such/folder"} << 1;
}

void TestBatch::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const Run run = korvohdr(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(!run.err.isEmpty());
}

// Ctrl-C while a batch runs: the bracket being written is finished, nothing
// half-written is left, and the summary says the batch was interrupted.
void TestBatch::interruptFinishesTheCurrentWrite()
{
    QTemporaryDir big;
    BracketParameters parameters = BracketParameters::sized(1600, 1200, 3);
    const SyntheticBracket bracket = generateBracket(parameters);
    for (int b = 0; b < 12; ++b) {
        for (int k = 0; k < 3; ++k) {
            const QString path = big.filePath(QStringLiteral("F_%1_%2.jpg").arg(b, 2, 10, QChar('0')).arg(k));
            QVERIFY(bracket.exposures[k].save(path, "JPEG", 90));
        }
    }
    QProcess process;
    process.start(QStringLiteral(KORVOHDR_CLI),
                  {"batch", "--json", "--count", "3", "-o", big.filePath("out"), big.path()});
    QVERIFY(process.waitForStarted());
    QVERIFY(process.waitForReadyRead(60000)); // the first bracket is written
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    QVERIFY(summary["interrupted"].toBool());
    const int merged = summary["merged"].toInt();
    QVERIFY(merged >= 1 && merged < 12);
    const QStringList written = QDir(big.filePath("out")).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(written.size(), merged);
    for (const QString& name : written)
        QVERIFY2(!QImage(big.filePath("out/" + name)).isNull(), qPrintable(name));
}

// A twelve-frame automatic bracket, 1 EV apart: nine of its frames are
// merged, spread evenly from the darkest to the brightest, and the listing
// marks them.
void TestBatch::longSeriesMergesNineWithItsEnds()
{
    const QString series = dir.filePath("series");
    QVERIFY(QDir().mkpath(series));
    const SyntheticBracket bracket = generateBracket(BracketParameters::sized(240, 160, 9, 5));
    QStringList paths;
    for (int k = 0; k < 12; ++k) {
        paths.append(QDir(series).filePath(QStringLiteral("AEB_%1.jpg").arg(k + 1, 2, 10, QChar('0'))));
        QVERIFY(bracket.exposures[k * 8 / 11].save(paths.last(), "JPEG", 95));
        writeExif(paths.last(), k, 4096 >> k);
    }
    const QString target = dir.filePath("series-merged");
    const Run run = korvohdr({"--json", "--align", "--format", "png", "-o", target, series});
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> lines = run.lines();
    QCOMPARE(describe(lines), QStringList{"bracket 12 last frame: merged"});
    const QJsonArray picked = lines[0]["picked"].toArray();
    QCOMPARE(picked.size(), 9);
    QCOMPARE(picked.first().toString(), paths.first());
    QCOMPARE(picked.last().toString(), paths.last());
    QCOMPARE(lines[0]["offsets"].toArray().size(), 9);
    QCOMPARE(QImage(QDir(target).filePath("AEB_01_hdr.png")).size(), QSize(240, 160));

    const Run text = korvohdr({"--dry-run", "-o", target, series});
    QVERIFY2(text.out.contains("merging the 9 marked *"), text.out.constData());
}

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
