// The hostile-input table of `korvohdr batch`, beside the merge rows: every
// fault named with its file and reason, with --json still one JSON object per
// line and a summary that says ok:false, and nothing lost: no frame
// overwritten, nothing written through a link, no result read back as a frame.

#include "cli/bracket_generator.h"
#include "common/cli_run.h"
#include "hostile/hostile_files.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtGui/QColorSpace>
#include <QtGui/QImage>
#include <QtTest/QtTest>

#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The frames of the test card; digest hashes them in this order, and the result is named after f1
// as f1_hdr.jpg.
const char* const kFrames[] = {"f1.jpg", "f2.jpg", "f3.jpg"};

void writeExif(const QString& path, int second, int exposureDenominator)
{
    // Gives every frame the same camera, f/8 and ISO 100, so only the capture second and the
    // exposure time tell them apart.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Maker";
    exif["Exif.Image.Model"] = "One";
    // The second is zero-padded to two digits, so 0 becomes "20:00:00".
    exif["Exif.Photo.DateTimeOriginal"] = QStringLiteral("2024:06:01 20:00:%1").arg(second, 2, 10, QChar('0')).toStdString();
    // The exposure time is stored as 1/denominator. For example, 400 gives 1/400 s.
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, exposureDenominator);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(8, 1);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(100);
    image->writeMetadata();
}

bool hasExposureTime(const QString& path)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    // True only if the file carries an ExposureTime tag, which is how the tests see that EXIF
    // survived into a result.
    return image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime")) != image->exifData().end();
}

// An APP2 segment of a colour profile: chunk `sequence` of `count`.
QByteArray iccSegment(int sequence, int count, const QByteArray& payload)
{
    // The literal with size 12 keeps the terminating NUL after ICC_PROFILE. One byte each follows
    // for the chunk number and the chunk count.
    const QByteArray body = QByteArray("ICC_PROFILE", 12) + char(sequence) + char(count) + payload;
    // The length counts its own two bytes but not the marker. For example, a 300-byte payload
    // gives a body of 314 and a length of 316.
    const int length = int(body.size()) + 2;
    return QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + body;
}

// The JPEG with `segments` right after its EXIF segment (APP1).
QByteArray withSegments(const QByteArray& jpeg, const QByteArray& segments)
{
    // The JPEG must contain an APP1 segment; the frames get one when writeExif adds their EXIF.
    const int app1 = int(jpeg.indexOf(QByteArray("\xFF\xE1", 2)));
    // The big-endian length after the marker includes its own two bytes, so end is the first byte
    // after the whole APP1 segment.
    const int end = app1 + 2 + ((quint8(jpeg[app1 + 2]) << 8) | quint8(jpeg[app1 + 3]));
    return jpeg.left(end) + segments + jpeg.mid(end);
}

QByteArray digest(const QString& folder)
{
    // SHA-1 over the three frames in kFrames order; a missing frame contributes no bytes, so it
    // still changes the digest.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const char* name : kFrames)
        hash.addData(hostile::readFile(QDir(folder).filePath(name)));
    return hash.result();
}

QStringList filesBelow(const QString& folder)
{
    QStringList names;
    // System and Hidden also list FIFOs, links (dangling ones too) and dot-files, so a fault file
    // that vanished or appeared is noticed.
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    // Sorting makes the comparison independent of the order in which the iterator walks the
    // folder.
    names.sort();
    return names;
}

} // namespace

class TestHostileBatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void faults_data();
    void faults();
    void resultsAreNeverReadBack_data();
    void resultsAreNeverReadBack();
    void brokenColourProfileKeepsTheExif_data();
    void brokenColourProfileKeepsTheExif();
    void exifThatContradictsThePixels();

private:
    // A fresh card of three frames of one bracket (1/400, 1/100, 1/25 s) and
    // an empty output folder, in `place`.
    void makeCard(const QTemporaryDir& place);
    // The reference frames, written once; every card is copied from them and checked against them
    // with digest.
    QTemporaryDir m_frames;
};

void TestHostileBatch::initTestCase()
{
    QVERIFY(m_frames.isValid());
    const SyntheticBracket bracket = generateBracket(BracketParameters::sized(120, 80, 3, 7));
    // With k = 0, 1, 2 the shift gives 400, 100 and 25, the exposures named on makeCard.
    for (int k = 0; k < 3; ++k) {
        const QString path = m_frames.filePath(kFrames[k]);
        // The frames are JPEG at quality 92, so each one gets real pixel data before writeExif
        // adds the metadata.
        QVERIFY(bracket.exposures[k].save(path, "JPEG", 92));
        writeExif(path, k, 400 >> (2 * k));
    }
}

void TestHostileBatch::makeCard(const QTemporaryDir& place)
{
    QVERIFY(place.isValid());
    // Both folders sit inside place, so every run starts from an untouched card and an empty
    // output folder.
    QVERIFY(QDir().mkpath(place.filePath("card")));
    QVERIFY(QDir().mkpath(place.filePath("out")));
    for (const char* name : kFrames)
        QVERIFY(QFile::copy(m_frames.filePath(name), place.filePath(QStringLiteral("card/") + name)));
}

void TestHostileBatch::faults_data()
{
    QTest::addColumn<QString>("fault");
    // Only a substring is checked, so the surrounding wording may change.
    QTest::addColumn<QString>("message"); // in the JSON and, without --json, on stderr
    // False marks a fault in the output, where nothing is merged; true marks a bad input beside
    // the three good frames.
    QTest::addColumn<bool>("merges");     // the bracket is still merged

    QTest::newRow("output name links to a frame (--overwrite)") << "link-to-frame" << "is also one of the exposures" << false;
    QTest::newRow("output name links to another file (--overwrite)") << "link-to-file" << "never writes through a link" << false;
    QTest::newRow("output name is a dangling link") << "dangling-output" << "never writes through a link" << false;
    QTest::newRow("output name is a FIFO") << "fifo-output" << "is a FIFO" << false;
    QTest::newRow("frame name not UTF-8") << "not-utf8" << "its name is not valid UTF-8" << true;
    QTest::newRow("FIFO named .jpg") << "fifo-frame" << "a FIFO (named pipe), not a picture file" << true;
    QTest::newRow("dangling link named .jpg") << "dangling-frame" << "a dangling symbolic link" << true;
    QTest::newRow("empty .jpg") << "empty-frame" << "the file is empty" << true;
    QTest::newRow("text named .jpg") << "text-frame" << "not a picture" << true;
    if (::geteuid() != 0) // permission bits do not stop the superuser
        QTest::newRow("unreadable frame") << "unreadable-frame" << "cannot be read" << true;
    QTest::newRow("symbolic-link loop as input") << "loop-input" << "a symbolic-link loop" << true;
    QTest::newRow("missing input") << "missing-input" << "no such file or folder" << true;
    QTest::newRow("output folder is a file") << "output-is-file" << "not a folder to write the results into" << false;
    if (::geteuid() != 0)
        QTest::newRow("output folder not writable") << "locked-output" << "cannot write into the folder" << false;
}

void TestHostileBatch::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(bool, merges);
    QTemporaryDir place;
    makeCard(place);
    const QString card = place.filePath("card");
    QString out = place.filePath("out");
    // The name batch gives the bracket's result, and the place where output faults are planted.
    const QString result = QDir(out).filePath("f1_hdr.jpg");
    QStringList inputs{card};
    QStringList options;
    // A copy of a real frame's bytes for the frame with a non-UTF-8 name, so only its name is
    // wrong.
    const QByteArray frameBytes = hostile::readFile(QDir(card).filePath("f2.jpg"));
    // A bystander file; it must keep this content whatever a link to it invites.
    QVERIFY(hostile::writeFile(place.filePath("other.jpg"), "someone else's file"));

    if (fault == "link-to-frame") {
        // The relative target resolves from the output folder to the card's f3.jpg. With
        // --overwrite, writing through the link would replace a frame.
        QVERIFY(QFile::link("../card/f3.jpg", result));
        options << "--overwrite";
    } else if (fault == "link-to-file") {
        QVERIFY(QFile::link(place.filePath("other.jpg"), result));
        options << "--overwrite";
    } else if (fault == "dangling-output") {
        QVERIFY(QFile::link(place.filePath("elsewhere.jpg"), result));
    } else if (fault == "fifo-output") {
        // A FIFO at the result's name; opening it for writing could block.
        QCOMPARE(::mkfifo(QFile::encodeName(result).constData(), 0600), 0);
    } else if (fault == "not-utf8") {
        // Built as raw bytes and created with POSIX open, so the name reaches the file system
        // unchanged.
        const QByteArray name = QFile::encodeName(card) + "/2\xFF\xFE.jpg";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, frameBytes.constData(), size_t(frameBytes.size())), ssize_t(frameBytes.size()));
        ::close(fd);
    } else if (fault == "fifo-frame") {
        QCOMPARE(::mkfifo(QFile::encodeName(QDir(card).filePath("pipe.jpg")).constData(), 0600), 0);
    } else if (fault == "dangling-frame") {
        QVERIFY(QFile::link("gone.jpg", QDir(card).filePath("f0.jpg")));
    } else if (fault == "empty-frame") {
        QVERIFY(hostile::writeFile(QDir(card).filePath("f0.jpg"), QByteArray()));
    } else if (fault == "text-frame") {
        QVERIFY(hostile::writeFile(QDir(card).filePath("f0.jpg"), "Shoot on Saturday.\n"));
    } else if (fault == "unreadable-frame") {
        QVERIFY(QFile::copy(QDir(card).filePath("f2.jpg"), QDir(card).filePath("f0.jpg")));
        // No permission bits at all; restored at the end so the file can be reopened or removed.
        QVERIFY(QFile::setPermissions(QDir(card).filePath("f0.jpg"), QFileDevice::Permissions()));
    } else if (fault == "loop-input") {
        // The two links point at each other, so resolving either one never ends.
        QVERIFY(QFile::link("loop2", place.filePath("loop1")));
        QVERIFY(QFile::link("loop1", place.filePath("loop2")));
        inputs << place.filePath("loop1");
    } else if (fault == "missing-input") {
        inputs << place.filePath("gone");
    } else if (fault == "output-is-file") {
        // The output path names an existing regular file.
        out = place.filePath("other.jpg");
    } else if (fault == "locked-output") {
        // Read and search without write, so the folder can be listed but nothing can be created in
        // it.
        QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Taken after the fault is planted, so the batch must neither add nor remove any entry in the
    // card.
    const QStringList before = filesBelow(card);

    // Each fault is run twice with the same setup, once with --json and once without.
    for (const bool json : {true, false}) {
        const CliRun run = runKorvohdr(QStringList{"batch"} + (json ? QStringList{"--json"} : QStringList())
                                       + options + QStringList{"-o", out} + inputs);
        // Exit code 1 in both modes, also when the bracket was merged.
        QCOMPARE(run.exitCode, 1);
        if (json) {
            // One JSON object per line, the last the summary, also when the
            // batch could not start.
            const QList<QJsonObject> lines = run.jsonLines();
            QVERIFY2(!lines.isEmpty(), run.err.constData());
            // Stricter than jsonLines: every line of stdout on its own must parse as a JSON
            // object.
            for (const QByteArray& line : run.out.trimmed().split('\n'))
                QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
            QCOMPARE(lines.last().value("summary").toBool(), true);
            // The default true means a summary without "ok" fails the check instead of passing it.
            QCOMPARE(lines.last().value("ok").toBool(true), false);
            QVERIFY2(run.out.contains(message.toUtf8()), run.out.constData());
            QCOMPARE(lines.last().value("merged").toInt(), merges ? 1 : 0);
        } else {
            QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        }
        // Removing the result also checks it was written. The second run then finds nothing in the
        // way and merges again rather than skipping.
        if (merges)
            QVERIFY(QFile::remove(result));
    }
    // Nothing lost: the frames, the file a link pointed to; nothing written
    // where a dangling link pointed.
    QCOMPARE(digest(card).toHex(), digest(m_frames.path()).toHex());
    // The planted fault file is still there and nothing new was created in the card.
    QCOMPARE(filesBelow(card), before);
    QCOMPARE(hostile::readFile(place.filePath("other.jpg")), QByteArray("someone else's file"));
    QVERIFY(!QFileInfo::exists(place.filePath("elsewhere.jpg")));
    if (fault == "locked-output")
        QVERIFY(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    if (fault == "unreadable-frame")
        QVERIFY(QFile::setPermissions(QDir(card).filePath("f0.jpg"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void TestHostileBatch::resultsAreNeverReadBack_data()
{
    QTest::addColumn<QString>("outFolder"); // below the place
    QTest::addColumn<QStringList>("inputs");
    // The result is written into the very folder that is read as input.
    QTest::newRow("-o card card") << "card" << QStringList{"card"};
    // The output folder is inside the card and is also passed as a second input.
    QTest::newRow("-o card/out card card/out") << "card/out" << QStringList{"card", "card/out"};
}

void TestHostileBatch::resultsAreNeverReadBack()
{
    QFETCH(QString, outFolder);
    QFETCH(QStringList, inputs);
    QTemporaryDir place;
    makeCard(place);
    QStringList arguments{"batch", "--json", "-o", place.filePath(outFolder)};
    for (const QString& input : inputs)
        arguments << place.filePath(input);
    const QString result = QDir(place.filePath(outFolder)).filePath("f1_hdr.jpg");
    // The first run only creates f1_hdr.jpg, so the later runs can check how that result is
    // treated.
    QCOMPARE(runKorvohdr(arguments).exitCode, 0);
    QVERIFY(QFileInfo::exists(result));

    // Again, and again with --overwrite: the result carries the median
    // frame's capture time, but it is named as left out, never taken.
    for (const QStringList& extra : {QStringList(), QStringList{"--overwrite"}}) {
        // The extra option goes right after "batch", ahead of --json and -o.
        const CliRun run = runKorvohdr(QStringList{arguments[0]} + extra + arguments.mid(1));
        QCOMPARE(run.exitCode, 0);
        const QList<QJsonObject> lines = run.jsonLines();
        // One line for the bracket and one summary: the result forms no bracket of its own.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].value("files").toArray().size(), 3);
        // Without --overwrite the existing result is skipped; with it the bracket is merged again.
        QCOMPARE(lines[0].value("status").toString(), extra.isEmpty() ? QString("skipped") : QString("merged"));
        const QJsonArray leftOut = lines[1].value("left_out").toArray();
        QCOMPARE(leftOut.size(), 1);
        QCOMPARE(leftOut[0].toObject().value("file").toString(), result);
        QVERIFY(leftOut[0].toObject().value("reason").toString().startsWith("a result written by KorvoHDR"));
        // A left-out result is not counted as a fault; the default true makes a missing key fail.
        QCOMPARE(leftOut[0].toObject().value("fault").toBool(true), false);
    }
    // The result was never merged as a frame, which would have produced this doubled name.
    QVERIFY(!QFileInfo::exists(QDir(place.filePath(outFolder)).filePath("f1_hdr_hdr.jpg")));
    // Even with --overwrite and the output inside the card, no frame was written over.
    QCOMPARE(digest(place.filePath("card")).toHex(), digest(m_frames.path()).toHex());
}

void TestHostileBatch::brokenColourProfileKeepsTheExif_data()
{
    // Qt's sRGB profile provides real profile bytes to cut up.
    const QByteArray profile = QColorSpace(QColorSpace::SRgb).iccProfile();
    QByteArray wrongSize = profile;
    wrongSize[0] = char(0x7F); // the profile's own size field, far beyond its bytes
    // Half the profile goes in each of two chunks.
    const int half = int(profile.size()) / 2;
    QTest::addColumn<QByteArray>("segments");
    // 300 bytes that do not form a profile.
    QTest::newRow("garbage") << iccSegment(1, 1, QByteArray(300, '\x5A'));
    QTest::newRow("wrong size field") << iccSegment(1, 1, wrongSize);
    // The segment announces two chunks, but only the first exists.
    QTest::newRow("chunk missing") << iccSegment(1, 2, profile.left(half));
    // The first chunk comes twice before the second.
    QTest::newRow("chunk repeated") << (iccSegment(1, 2, profile.left(half)) + iccSegment(1, 2, profile.left(half))
                                        + iccSegment(2, 2, profile.mid(half)));
}

// The profile's segments broken in the median frame (the one whose metadata
// the result keeps): its exposure time, the order and the result's EXIF stay.
void TestHostileBatch::brokenColourProfileKeepsTheExif()
{
    QFETCH(QByteArray, segments);
    QTemporaryDir place;
    makeCard(place);
    // f2.jpg, at 1/100 s, is the middle frame of the bracket.
    const QString median = place.filePath("card/f2.jpg");
    QVERIFY(hostile::writeFile(median, withSegments(hostile::readFile(median), segments)));
    const CliRun run = runKorvohdr({"batch", "--json", "-o", place.filePath("out"), place.filePath("card")});
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> lines = run.jsonLines();
    QCOMPARE(lines.size(), 2);
    const QJsonArray exposures = lines[0].value("exposures").toArray();
    QCOMPARE(exposures.size(), 3);
    // 0.01 is f2's 1/100 s, so the exposure time was still read past the broken profile.
    QCOMPARE(exposures[1].toObject().value("exposure_time").toDouble(), 0.01);
    QCOMPARE(lines[0].value("picked").toArray()[1].toString(), median);
    QCOMPARE(lines[0].value("status").toString(), QString("merged"));
    // The result's EXIF is checked directly in the output file.
    QVERIFY(hasExposureTime(place.filePath("out/f1_hdr.jpg")));

    // merge reads it the same way.
    const CliRun merged = runKorvohdr({"merge", "--json", "-o", place.filePath("out/merged.jpg"),
                                       place.filePath("card/f3.jpg"), median, place.filePath("card/f1.jpg")});
    QCOMPARE(merged.exitCode, 0);
    // The absence of this warning shows merge also read the median's exposure time.
    QVERIFY2(!merged.err.contains("carries no exposure time"), merged.err.constData());
    // Index 1 is the median.
    QCOMPARE(merged.json().value("exposures").toArray()[1].toObject().value("file").toString(), median);
    QVERIFY(hasExposureTime(place.filePath("out/merged.jpg")));
}

// The darkest and brightest frames' exposure times swapped: the lightness
// tells, the pixels win, and a warning names both.
void TestHostileBatch::exifThatContradictsThePixels()
{
    QTemporaryDir place;
    makeCard(place);
    // f1 now claims 1/25 s and f3 1/400 s, while their pixels are unchanged.
    writeExif(place.filePath("card/f1.jpg"), 0, 25);
    writeExif(place.filePath("card/f3.jpg"), 2, 400);
    const CliRun run = runKorvohdr({"batch", "--json", "-o", place.filePath("out"), place.filePath("card")});
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> lines = run.jsonLines();
    QCOMPARE(lines.size(), 2);
    // The warning is carried in the bracket's JSON line.
    QVERIFY2(lines[0].value("warning").toString().contains("contradicts their pixels"), run.out.constData());
    const QJsonArray picked = lines[0].value("picked").toArray();
    // f1 still comes first and f3 last, ordered by how light their pixels are, not by their
    // claimed times.
    QCOMPARE(picked.first().toString(), place.filePath("card/f1.jpg"));
    QCOMPARE(picked.last().toString(), place.filePath("card/f3.jpg"));

    // The frames are given out of order, so the reported order cannot simply follow the arguments.
    const CliRun merged = runKorvohdr({"merge", "--json", "-o", place.filePath("out/merged.jpg"),
                                       place.filePath("card/f2.jpg"), place.filePath("card/f3.jpg"),
                                       place.filePath("card/f1.jpg")});
    QCOMPARE(merged.exitCode, 0);
    // Without --json the same warning goes to stderr.
    QVERIFY2(merged.err.contains("contradicts their pixels"), merged.err.constData());
    const QJsonArray exposures = merged.json().value("exposures").toArray();
    // The first exposure is f1, placed by its dark pixels despite its EXIF.
    QCOMPARE(exposures.first().toObject().value("file").toString(), place.filePath("card/f1.jpg"));
    // f1 is reported with no ev value, since its recorded time is contradicted.
    QVERIFY(exposures.first().toObject().value("ev").isNull());
}

QTEST_GUILESS_MAIN(TestHostileBatch)
#include "tst_hostile_batch.moc"
