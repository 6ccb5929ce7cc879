// korvohdr with camera files: exposure order from EXIF, the exposures listed,
// metadata and colour profile kept, 16-bit output, damaged files refused.

#include "cli/bracket_generator.h"
#include "common/cli_run.h"
#include "common/real_brackets.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColorSpace>
#include <QtTest/QtTest>

#include <exiv2/exiv2.hpp>

namespace {

// Each test holds one of these; files() turns the "exposures" array of the JSON reply into bare
// file names in the order the tool reports them, and gives an empty list when the reply has no
// such array.
struct Run : CliRun
{
    QStringList files() const
    {
        QStringList names;
        for (const QJsonValue& v : json().value("exposures").toArray())
            names.append(QFileInfo(v.toObject().value("file").toString()).fileName());
        return names;
    }
};

// The arguments go through unchanged, so every call names its own subcommand (merge or align).
Run korvohdr(const QStringList& arguments)
{
    return Run{runKorvohdr(arguments)};
}

// Sets EXIF string tags of a picture file the way a camera or an editor would.
void setExif(const QString& path, const QList<QPair<const char*, QString>>& tags)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    for (const auto& tag : tags)
        image->exifData()[tag.first] = tag.second.toStdString();
    image->writeMetadata();
}

// A missing tag comes back as "<absent>", so a failed comparison prints a readable value.
std::string exifText(const QString& path, const char* key)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    const auto it = image->exifData().findKey(Exiv2::ExifKey(key));
    return it == image->exifData().end() ? std::string("<absent>") : it->toString();
}

} // namespace

// All tests share dir and typed, which initTestCase fills once; later tests write more files into
// the same folder, so their names must not clash with frame0 to frame2.
class TestCameraFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shuffledRealBracketMergesAsSorted();
    void order_data();
    void order();
    void outputKeepsTheReferenceMetadata();
    void colourProfile();
    void sixteenBitTiff();
    void damagedJpegIsRefused_data();
    void damagedJpegIsRefused();

private:
    // Three synthetic exposures as camera JPEGs, typed brightest first.
    QTemporaryDir dir;
    // typed[0] is frame2 (1/12 s), typed[2] is frame0 (1/200 s).
    QStringList typed;
};

void TestCameraFiles::initTestCase()
{
    BracketParameters parameters = BracketParameters::sized(240, 160, 3, 5);
    const SyntheticBracket bracket = generateBracket(parameters);
    const char* times[] = {"1/200", "1/50", "1/12"};
    // Counting down makes the typed order the reverse of exposure order, so a run that sorts by
    // exposure time has something to undo. DateTimeOriginal ends in k seconds, so frame0 is also
    // the earliest shot.
    for (int k = 2; k >= 0; --k) {
        const QString path = dir.filePath(QStringLiteral("frame%1.jpg").arg(k));
        QVERIFY(bracket.exposures[k].save(path, "JPEG", 95));
        setExif(path, {{"Exif.Photo.ExposureTime", QString::fromLatin1(times[k])},
                       {"Exif.Photo.FNumber", QStringLiteral("8/1")},
                       {"Exif.Image.Model", QStringLiteral("Test Camera %1").arg(k)},
                       {"Exif.Image.Artist", QStringLiteral("Ada Lovelace")},
                       {"Exif.Image.Copyright", QStringLiteral("(c) Ada Lovelace")},
                       {"Exif.Image.Orientation", QStringLiteral("1")},
                       {"Exif.Photo.DateTimeOriginal", QStringLiteral("2024:05:17 18:42:0%1").arg(k)}});
        typed.append(path);
    }
}

void TestCameraFiles::shuffledRealBracketMergesAsSorted()
{
    // A tripod set with a real jump between frames: the order matters to the offsets.
    const QStringList sorted = realBracketFiles(QStringLiteral("stlouis-arch-night"));
    // These frames live outside the repository; without them the test is skipped rather than
    // failed.
    if (sorted.isEmpty())
        QSKIP("the real brackets are not on this machine");
    // The frames are given in a different order, yet the offsets, the listed order and the output
    // bytes must all match the sorted run: the tool sorts the frames itself before aligning.
    const QStringList shuffled{sorted[2], sorted[0], sorted[3], sorted[1]};
    const Run a = korvohdr(QStringList{"merge", "--align", "--json", "-o", dir.filePath("sorted.jpg")} + sorted);
    const Run b = korvohdr(QStringList{"merge", "--align", "--json", "-o", dir.filePath("shuffled.jpg")} + shuffled);
    QVERIFY2(a.exitCode == 0 && b.exitCode == 0, a.err + b.err);
    QCOMPARE(b.json().value("offsets"), a.json().value("offsets"));
    QCOMPARE(b.files(), a.files());
    QCOMPARE(a.files().first(), QFileInfo(sorted[0]).fileName());
    QCOMPARE(fileBytes(dir.filePath("shuffled.jpg")), fileBytes(dir.filePath("sorted.jpg")));
    const QJsonArray exposures = a.json().value("exposures").toArray();
    // EV counts from the first, shortest exposure, so it is 0.0 there and above 4 at the far end
    // of this set.
    QCOMPARE(exposures.first().toObject().value("ev").toDouble(), 0.0);
    QVERIFY(exposures.last().toObject().value("ev").toDouble() > 4.0);
    QVERIFY(exposures.first().toObject().value("exposure_time").toDouble() > 0.0);
}

// Sorting by exposure puts frame0 (1/200) first; --keep-order keeps the typed order; one frame
// without an exposure time also keeps the typed order and adds a note naming that frame.
void TestCameraFiles::order_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("lacking"); // the frame whose exposure time is removed, or none
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("note");
    QTest::newRow("by exposure") << QStringList() << QString()
                                 << QStringList{"frame0.jpg", "frame1.jpg", "frame2.jpg"} << QString();
    QTest::newRow("keep order") << QStringList{"--keep-order"} << QString()
                                << QStringList{"frame2.jpg", "frame1.jpg", "frame0.jpg"} << QString();
    QTest::newRow("one without exif") << QStringList() << "frame1.jpg"
                                      << QStringList{"frame2.jpg", "frame1.jpg", "frame0.jpg"}
                                      << "keeping the order given: %1 carries no exposure time";
}

void TestCameraFiles::order()
{
    QFETCH(QStringList, options);
    QFETCH(QString, lacking);
    QFETCH(QStringList, expected);
    QFETCH(QString, note);
    QStringList inputs = typed;
    // The chosen frame is swapped for a copy re-saved by Qt, which carries no EXIF. The copy's
    // name replaces the frame's name in both inputs and expected, and its full path fills %1 in
    // the note.
    if (!lacking.isEmpty()) {
        const QString copy = dir.filePath(QStringLiteral("plain_") + lacking);
        QFile::remove(copy);
        QImage(dir.filePath(lacking)).save(copy, "JPEG", 95); // Qt writes no EXIF
        inputs[inputs.indexOf(dir.filePath(lacking))] = copy;
        expected[expected.indexOf(lacking)] = QFileInfo(copy).fileName();
        note = note.arg(copy);
    }
    // align and merge must agree on the order and print the same note; only merge needs an output
    // path.
    for (const char* command : {"align", "merge"}) {
        QStringList arguments{command, "--json"};
        if (QByteArray(command) == "merge")
            arguments << "-o" << dir.filePath("order.png");
        const Run run = korvohdr(arguments + options + inputs);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.files(), expected);
        QCOMPARE(QString::fromUtf8(run.err.trimmed()), note.isEmpty() ? QString() : "korvohdr: " + note);
    }

    // Pictures without any EXIF: the typed order, nulls, and nothing to explain.
    QStringList pngs;
    // The PNGs are re-saved from typed[0] and typed[1], so they carry no EXIF at all.
    for (int k = 0; k < 2; ++k) {
        pngs.append(dir.filePath(QStringLiteral("plain%1.png").arg(k)));
        QVERIFY(QImage(typed[k]).save(pngs.last()));
    }
    const Run plain = korvohdr(QStringList{"align", "--json"} + pngs);
    QCOMPARE(plain.exitCode, 0);
    QVERIFY(plain.err.isEmpty());
    QCOMPARE(plain.files(), (QStringList{"plain0.png", "plain1.png"}));
    const QJsonObject first = plain.json().value("exposures").toArray().first().toObject();
    for (const char* key : {"exposure_time", "f_number", "iso", "ev"})
        QVERIFY2(first.value(key).isNull(), key);
}

void TestCameraFiles::outputKeepsTheReferenceMetadata()
{
    const QString output = dir.filePath("kept.jpg");
    const Run run = korvohdr(QStringList{"merge", "--align", "-o", output} + typed);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // No ISO was written, hence "ISO ?". For the last frame, log2((1/12)/(1/200)) = log2(16.7) ≈
    // 4.06, shown as +4.1 EV.
    QVERIFY(run.out.contains("1/200 s  f/8  ISO ?  +0.0 EV"));
    QVERIFY(run.out.contains("1/12 s  f/8  ISO ?  +4.1 EV"));
    // The median exposure's, not the first typed one's.
    QCOMPARE(exifText(output, "Exif.Image.Model"), std::string("Test Camera 1"));
    QCOMPARE(exifText(output, "Exif.Photo.DateTimeOriginal"), std::string("2024:05:17 18:42:01"));
    QCOMPARE(exifText(output, "Exif.Image.Artist"), std::string("Ada Lovelace"));
    QCOMPARE(exifText(output, "Exif.Image.Copyright"), std::string("(c) Ada Lovelace"));
    QCOMPARE(exifText(output, "Exif.Image.Orientation"), std::string("1"));
    QVERIFY(QByteArray::fromStdString(exifText(output, "Exif.Image.Software")).startsWith("KorvoHDR "));
}

void TestCameraFiles::colourProfile()
{
    // An iPhone's Display P3 bracket keeps its profile; a frame in another
    // profile is converted to the first one's, and the message says so.
    QStringList inputs;
    // p3_0 and p3_1 are Display P3, made from typed[2] and typed[1]; p3_2 is Adobe RGB, made from
    // typed[0].
    for (int k = 0; k < 3; ++k) {
        QImage frame(typed[2 - k]);
        frame.setColorSpace(QColorSpace(k == 2 ? QColorSpace::AdobeRgb : QColorSpace::DisplayP3));
        inputs.append(dir.filePath(QStringLiteral("p3_%1.png").arg(k)));
        QVERIFY(frame.save(inputs.last()));
    }
    const QString output = dir.filePath("p3.png");
    // Two frames in the same profile: nothing is converted, so stderr stays empty.
    const Run same = korvohdr(QStringList{"merge", "-o", output} + inputs.mid(0, 2));
    QVERIFY2(same.exitCode == 0, same.err.constData());
    QVERIFY(same.err.isEmpty());
    QCOMPARE(QImage(output).colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    // The same output path is written again; the Adobe RGB frame is converted to the first frame's
    // profile and named on stderr.
    const Run mixed = korvohdr(QStringList{"merge", "-o", output} + inputs);
    QVERIFY2(mixed.exitCode == 0, mixed.err.constData());
    QVERIFY2(mixed.err.contains("converted " + inputs[2].toUtf8()), mixed.err.constData());
    QCOMPARE(QImage(output).colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    // Without a profile in, none out.
    const Run none = korvohdr(QStringList{"merge", "-o", output} + typed.mid(0, 2));
    QCOMPARE(none.exitCode, 0);
    QVERIFY(!QImage(output).colorSpace().isValid());
}

void TestCameraFiles::sixteenBitTiff()
{
    const QString output = dir.filePath("deep.tif");
    const Run run = korvohdr(QStringList{"merge", "--depth", "16", "-o", output} + typed);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QImage deep(output);
    // A depth of 64 bits per pixel shows the TIFF was read back with 16 bits per channel.
    QVERIFY(deep.depth() == 64);
    QCOMPARE(deep.size(), QSize(240, 160));
    QCOMPARE(exifText(output, "Exif.Image.Artist"), std::string("Ada Lovelace"));
    // Its top byte is the 8-bit merge's within 1.
    const QString shallowPath = dir.filePath("shallow.png");
    QCOMPARE(korvohdr(QStringList{"merge", "-o", shallowPath} + typed).exitCode, 0);
    const QImage shallow = QImage(shallowPath).convertToFormat(QImage::Format_RGB32);
    const QImage wide = deep.convertToFormat(QImage::Format_RGBX64);
    int gap = 0;
    // Only green is compared, taking the 16-bit value's top byte: 0x8A7F shifted right by 8 gives
    // 0x8A, which may differ from the 8-bit merge's green by at most 1.
    for (int y = 0; y < wide.height(); ++y) {
        const QRgba64* d = reinterpret_cast<const QRgba64*>(wide.constScanLine(y));
        for (int x = 0; x < wide.width(); ++x)
            gap = std::max(gap, std::abs((d[x].green() >> 8) - qGreen(shallow.pixel(x, y))));
    }
    QVERIFY(gap <= 1);

    // JPEG cannot hold 16 bits and 12 is not an accepted depth; both are usage errors with exit
    // code 2.
    const Run jpeg = korvohdr(QStringList{"merge", "--depth", "16", "-o", dir.filePath("deep.jpg")} + typed);
    QCOMPARE(jpeg.exitCode, 2);
    QVERIFY(jpeg.err.contains("--depth 16"));
    QCOMPARE(korvohdr(QStringList{"merge", "--depth", "12", "-o", output} + typed).exitCode, 2);
}

void TestCameraFiles::damagedJpegIsRefused_data()
{
    // Row "cut in half" passes 0, which is not a byte count: keep then stays at half the file
    // size.
    QTest::addColumn<int>("cut"); // bytes kept; -1: right after the scan header
    QTest::newRow("cut in half") << 0;
    QTest::newRow("cut after the scan header") << -1;
}

void TestCameraFiles::damagedJpegIsRefused()
{
    QFETCH(int, cut);
    const QByteArray whole = fileBytes(typed[1]);
    qsizetype keep = whole.size() / 2;
    if (cut < 0) {
        // The first FF DA marker opens the scan header. The two bytes after it are its big-endian
        // length, which counts those two bytes too. With the marker at 600 and a length of 12,
        // keep is 614, ending exactly where the compressed data would start.
        const qsizetype scan = whole.indexOf(QByteArray::fromHex("ffda"));
        keep = scan + 2 + ((uchar(whole[scan + 2]) << 8) | uchar(whole[scan + 3]));
    }
    const QString damaged = dir.filePath("damaged.jpg");
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(whole.left(keep));
    file.close();
    const QString output = dir.filePath("never.png");
    // The damaged frame sits between two good ones. The run must fail with exit code 1, name the
    // damaged path on stderr and write no output.
    const Run run = korvohdr({"merge", "-o", output, typed[0], damaged, typed[2]});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(damaged.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(output));
}

QTEST_GUILESS_MAIN(TestCameraFiles)
#include "tst_camera_files.moc"
