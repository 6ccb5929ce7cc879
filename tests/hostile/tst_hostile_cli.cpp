// The hostile-input table through the command line: every refusal names the
// file and what is wrong, answers in JSON with --json, and loses nothing: an
// existing output keeps its bytes and no file appears beside it.

#include "cli/bracket_generator.h"
#include "common/cli_run.h"
#include "hostile/hostile_files.h"

#include <KorvoHDRRawMerge.h>

#include <QtGui/QImage>
#include <turbojpeg.h>
#include <QtTest/QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Run = CliRun;

// Hands an already started process to finishCliRun, which gathers its exit code and output into a
// CliRun.
Run finish(QProcess& process)
{
    return finishCliRun(process);
}

// Runs the command-line tool with the given arguments through the shared runKorvohdr helper.
Run korvohdr(const QStringList& arguments)
{
    return runKorvohdr(arguments);
}

// Through the shell, for what QProcess cannot pass: bytes that are not UTF-8,
// a memory limit.
Run korvohdrInShell(const QString& script, const QString& folder)
{
    // The script runs with `folder` as its working directory, so relative names such as e1.png
    // resolve to the fixtures there.
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script reaches the tool only through "$KORVOHDR", so the path is passed in the
    // environment rather than spliced into the script text.
    environment.insert(QStringLiteral("KORVOHDR"), QStringLiteral(KORVOHDR_CLI));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return finish(process);
}

// Hidden and system entries are listed too, so a dot-named temporary file or a FIFO left by the
// tool shows up. Sorting by name makes two listings of the same contents compare equal.
QStringList folderListing(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

} // namespace

// One shared temporary folder holds every fixture. initTestCase fills it once, and the refusal
// rows compare its listing before and after each run.
class TestHostileCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void refused_data();
    void refused();
    void accepted_data();
    void accepted();
    void cmykJpegs();
    void namesThatAreNotUtf8();
    void failedWriteToStandardOutput();
    void allocationFailureIsAnswered();
    void twoMergesWriteOneOutput();
    void mergeKilledHalfway();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir m_dir;
    // Paths of the generated bracket frames, named e1.png, e2.png and so on.
    QStringList m_bracket;
};

void TestHostileCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The three-frame bracket that the exposure-count rows of refused_data rely on: ten and twelve
    // inputs are built from copies of it.
    BracketParameters parameters = BracketParameters::sized(64, 48, 3);
    const SyntheticBracket bracket = generateBracket(parameters);
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        m_bracket << path(QStringLiteral("e%1.png").arg(k + 1));
        QVERIFY(bracket.exposures[k].save(m_bracket.last()));
    }
    // Half the size of the bracket, which gives the "unequal sizes" row its 32 x 24 against 64 x
    // 48 message.
    QVERIFY(bracket.exposures[0].scaled(32, 24).save(path("small.png")));
    const QByteArray png = hostile::readFile(m_bracket[0]);
    QVERIFY(hostile::writeFile(path("truncated.png"), png.left(png.size() / 2)));
    QByteArray damaged = png;
    // Overwrites 16 bytes in the middle of the PNG, so the header is intact but the data is not.
    for (int i = png.size() / 2; i < png.size() / 2 + 16; ++i)
        damaged[i] = char(0xFF);
    QVERIFY(hostile::writeFile(path("corrupt.png"), damaged));
    QVERIFY(hostile::writeFile(path("empty.png"), QByteArray()));
    QVERIFY(bracket.exposures[1].save(path("whole.jpg")));
    const QByteArray jpeg = hostile::readFile(path("whole.jpg"));
    QVERIFY(hostile::writeFile(path("half.jpg"), jpeg.left(jpeg.size() / 2)));
    // Finds the first 0xFF 0xDA marker, which the variable name treats as the start of the JPEG
    // scan.
    const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    QVERIFY(scan > 0);
    // The two bytes after the marker hold a big-endian segment length, which counts the length
    // bytes but not the marker, hence the extra 2. For a length of 12, scanHeader is 14 and the
    // file is cut exactly where the compressed data would begin.
    const int scanHeader = 2 + (quint8(jpeg[scan + 2]) << 8 | quint8(jpeg[scan + 3]));
    QVERIFY(hostile::writeFile(path("scan-header-only.jpg"), jpeg.left(scan + scanHeader)));
    // Plain text with a picture extension, so the name alone cannot tell the tool what it is.
    QVERIFY(hostile::writeFile(path("notes.jpg"), "Shoot on Saturday, bring the tripod.\n"));
    QVERIFY(hostile::writeFile(path("zero.ppm"), "P6\n0 0\n255\n"));
    QVERIFY(hostile::writeFile(path("huge.png"), hostile::pngClaiming(100000, 100000)));
    QVERIFY(hostile::writeFile(path("wide.jpg"), hostile::jpegClaiming(65000, 65000)));
    QVERIFY(bracket.exposures[0].scaled(320, 240).save(path("large1.png")));
    QVERIFY(bracket.exposures[1].scaled(320, 240).save(path("large2.png")));
    QVERIFY(hostile::writeFile(path("plain.txt"), "a file where a folder should be\n"));
    QVERIFY(QDir().mkpath(path("folder")));
    // A named pipe with a picture name. Opening it for reading would block, so the tool must
    // recognise it from its type.
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
    // An output path that leads to an input by another name, for the "input's alias" row.
    QVERIFY(QFile::link(m_bracket[0], path("alias.png")));
    // A link whose target is a regular file that the refusal must leave unchanged. The last check
    // in refused verifies that.
    QVERIFY(QFile::link(path("plain.txt"), path("link-out.png")));
    // The link target is never created, so this link dangles.
    QVERIFY(QFile::link(path("nowhere.png"), path("dangling-out.png")));

    // Raw frames (2 x 2 photosites a pixel) and raw files that must be refused.
    QString error;
    for (int k = 0; k < 2; ++k) {
        KorvoHDRExposureInfo exposure;
        // Exposure times of 0.01 and 0.02 for the two raw frames.
        exposure.setExposureTime(0.01 * (k + 1));
        QVERIFY2(KorvoHDRRawMerge::writeSyntheticRaw(path(QStringLiteral("raw%1.dng").arg(k + 1)),
                                                     bracket.exposures[k], exposure, error),
                 qPrintable(error));
    }
    KorvoHDRExposureInfo other;
    other.setExposureTime(0.04);
    // Only the model differs from the raw frames, so that row can test only the one-camera rule.
    other.setModel(QStringLiteral("Another"));
    QVERIFY(KorvoHDRRawMerge::writeSyntheticRaw(path("other-camera.dng"), bracket.exposures[2], other, error));
    // Smaller frame with default exposure info, for the raw size-mismatch row.
    QVERIFY(KorvoHDRRawMerge::writeSyntheticRaw(path("other-size.dng"), bracket.exposures[2].scaled(32, 24),
                                                KorvoHDRExposureInfo(), error));
    const QByteArray dng = hostile::readFile(path("raw1.dng"));
    // Half of a valid DNG, so it starts like a raw file but ends early.
    QVERIFY(hostile::writeFile(path("truncated.dng"), dng.left(dng.size() / 2)));
}

void TestHostileCli::refused_data()
{
    QTest::addColumn<QStringList>("arguments"); // after "merge --json -o existing.png"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("output");        // empty: the existing output

    // With three frames, b + b + b + b.mid(0, 1) is ten inputs and b + b + b + b is twelve, one
    // and three past the limit of nine.
    const QStringList b = m_bracket;
    // The only row that expects exit code 2 instead of 1.
    QTest::newRow("0 exposures") << QStringList{} << 2 << "merge needs the exposures" << QString();
    QTest::newRow("1 exposure") << b.mid(0, 1) << 1 << "You need to add 2~9 images to merge (at most 9 exposures)" << QString();
    QTest::newRow("10 exposures") << (b + b + b + b.mid(0, 1)) << 1 << "You need to add 2~9 images to merge (at most 9 exposures)" << QString();
    QTest::newRow("12 exposures") << (b + b + b + b) << 1 << "You need to add 2~9 images to merge (at most 9 exposures)" << QString();
    QTest::newRow("unequal sizes") << QStringList{b[0], path("small.png")} << 1
                                   << "Pictures shall be in same size. " + path("small.png") + " is 32 x 24 pixels, but "
                                          + b[0] + " is 64 x 48." << QString();
    // Several rows match only the file name, so any reason will pass as long as the refusal names
    // the offending file.
    QTest::newRow("0 x 0 picture") << QStringList{path("zero.ppm"), b[0]} << 1 << path("zero.ppm") << QString();
    QTest::newRow("truncated") << QStringList{b[0], path("truncated.png")} << 1 << path("truncated.png") << QString();
    QTest::newRow("JPEG cut in half") << QStringList{b[0], path("half.jpg")} << 1 << path("half.jpg") << QString();
    QTest::newRow("JPEG cut after its scan header") << QStringList{path("scan-header-only.jpg"), b[0]} << 1
                                                    << path("scan-header-only.jpg") << QString();
    QTest::newRow("corrupt") << QStringList{b[0], path("corrupt.png")} << 1 << path("corrupt.png") << QString();
    QTest::newRow("empty file") << QStringList{b[0], path("empty.png")} << 1 << path("empty.png") + ": the file is empty" << QString();
    QTest::newRow("text named .jpg") << QStringList{path("notes.jpg"), b[0]} << 1 << path("notes.jpg") + ": cannot read" << QString();
    QTest::newRow("folder as input") << QStringList{b[0], path("folder")} << 1 << path("folder") + ": is a folder" << QString();
    QTest::newRow("missing input") << QStringList{b[0], path("gone.png")} << 1 << path("gone.png") + ": no such file" << QString();
    QTest::newRow("FIFO as input") << QStringList{b[0], path("pipe.png")} << 1 << path("pipe.png") + ": is a FIFO" << QString();
    QTest::newRow("/dev/null as input") << QStringList{b[0], "/dev/null"} << 1 << "/dev/null: is a character device" << QString();
    QTest::newRow("100000 x 100000 header") << QStringList{path("huge.png"), b[0]} << 1 << path("huge.png") + ": the picture is 100000 x 100000 pixels" << QString();
    QTest::newRow("65000 x 65000 header") << QStringList{b[0], path("wide.jpg")} << 1 << path("wide.jpg") + ": the picture is 65000 x 65000 pixels" << QString();
    QTest::newRow("output folder missing") << b << 1 << "does not exist" << path("no/such/out.png");
    QTest::newRow("output folder is a file") << b << 1 << "is not a folder" << path("plain.txt/out.png");
    QTest::newRow("unknown extension") << b << 1 << "unknown picture format 'xyz'" << path("out.xyz");
    QTest::newRow("no extension") << b << 1 << "unknown picture format ''" << path("out");
    // An output equal to the second input must be refused before anything is written over it.
    QTest::newRow("output is an input") << b << 1 << "is also one of the exposures" << b[1];
    QTest::newRow("output is an input's alias") << b << 1 << "is also one of the exposures" << path("alias.png");
    QTest::newRow("output is a link to another file") << b << 1 << "never writes through a link" << path("link-out.png");
    QTest::newRow("output is a dangling link") << b << 1 << "never writes through a link" << path("dangling-out.png");
    // The path goes into "folder" and back up again, so it reaches the third frame only after ".."
    // is resolved.
    QTest::newRow("output is an input through ..") << b << 1 << "is also one of the exposures"
                                                    << path("folder/../") + QFileInfo(b[2]).fileName();
    QTest::newRow("output is a folder") << b << 1 << path("folder") + ": is a folder" << path("folder");
    QTest::newRow("output is a FIFO") << b << 1 << ": is a FIFO" << path("pipe.png");
    // At 320 x 240 the merge would be wider than the 256-pixel limit the message gives for ico.
    QTest::newRow("ico too small for the result") << QStringList{path("large1.png"), path("large2.png")} << 1
                                                  << "holds at most 256 x 256 pixels; the merged picture would be 320 x 240"
                                                  << path("out.ico");
    const QString raw1 = path("raw1.dng"), raw2 = path("raw2.dng"), dngOut = path("out.dng");
    QTest::newRow("raw merge with a JPEG") << QStringList{raw1, path("whole.jpg")} << 1
                                           << path("whole.jpg") + ": not a camera raw file" << dngOut;
    // The output column is empty, so this raw run targets existing.png, a picture rather than a
    // DNG.
    QTest::newRow("raw developed with a PNG") << QStringList{raw1, b[0]} << 1
                                              << raw1 + ": a camera raw file, but" << QString();
    QTest::newRow("truncated raw") << QStringList{raw1, path("truncated.dng")} << 1
                                   << path("truncated.dng") << dngOut;
    QTest::newRow("raw of another camera") << QStringList{raw1, path("other-camera.dng")} << 1
                                           << "a raw bracket comes from one camera" << dngOut;
    QTest::newRow("raw of another size") << QStringList{raw1, path("other-size.dng")} << 1
                                         << "Pictures shall be in same size" << dngOut;
    QTest::newRow("DNG from pictures") << b.mid(0, 2) << 1 << b[0] + ": not a camera raw file" << dngOut;
    QTest::newRow("ghost removal into a DNG") << QStringList{"--deghost", raw1, raw2} << 1
                                              << "ghost removal works on pictures" << dngOut;
    // A one-megabyte budget, far below what merging even these small frames asks for under the
    // tool's own accounting.
    QTest::newRow("more memory than allowed") << (QStringList{"--max-memory=1M"} + b) << 1 << "is the limit set with --max-memory" << QString();
    if (::geteuid() != 0) { // permission bits do not stop the superuser
        QVERIFY(QDir().mkpath(path("locked")));
        // Only read and search rights for the owner, so creating a file inside fails.
        QVERIFY(QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QTest::newRow("output folder not writable") << b << 1 << "cannot write into the folder" << path("locked/out.png");
    }
}

void TestHostileCli::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, output);
    // Rewritten before each row, so a row that damaged it cannot hide the damage from the next
    // row.
    const QString existing = path("existing.png");
    QVERIFY(hostile::writeFile(existing, "the only copy"));
    // Taken after existing.png exists, so the only allowed difference afterwards would be a new
    // entry such as a temporary file, and the test forbids that.
    const QStringList before = folderListing(m_dir.path());

    // Each row's arguments come after "merge --json -o <output>", and an empty output column means
    // existing.png.
    const Run run = korvohdr(QStringList{"merge", "--json", "-o", output.isEmpty() ? existing : output} + arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // The default of true makes a reply with no "ok" key fail as well.
    QCOMPARE(run.json().value("ok").toBool(true), false);
    // The same message must appear both on standard error and in the JSON "error" field.
    QVERIFY2(run.json().value("error").toString().contains(message), run.out.constData());
    // Nothing lost, nothing left behind.
    QCOMPARE(hostile::readFile(existing), QByteArray("the only copy"));
    QCOMPARE(folderListing(m_dir.path()), before);
    // The FIFO must still be a FIFO, not replaced by a regular file that a write could have
    // created.
    QCOMPARE(QFileInfo(path("pipe.png")).isFile(), false);
    QCOMPARE(hostile::readFile(path("plain.txt")), QByteArray("a file where a folder should be\n"));
}

void TestHostileCli::accepted_data()
{
    QTest::addColumn<QList<QImage>>("exposures");
    QTest::addColumn<bool>("align");
    QTest::addColumn<QString>("extension");

    // Extreme shapes, one pixel and single rows or columns, each run once plain and once with
    // alignment. That makes eight rows.
    for (const QSize size : {QSize(1, 1), QSize(2, 2), QSize(1, 200), QSize(200, 1)}) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(qRgb(120, 90, 60));
        const QList<QImage> same{picture, picture, picture};
        for (const bool align : {false, true}) {
            QTest::addRow("%d x %d%s", size.width(), size.height(), align ? " aligned" : "")
                << same << align << "png";
        }
    }
    // Generated without a count argument, so these rows use however many frames the generator
    // gives by default.
    BracketParameters parameters = BracketParameters::sized(48, 32);
    const QList<QImage> colour = generateBracket(parameters).exposures;
    auto converted = [&](QImage::Format format) {
        QList<QImage> list;
        for (const QImage& e : colour)
            list << e.convertToFormat(format);
        return list;
    };
    QTest::newRow("grey") << converted(QImage::Format_Grayscale8) << true << "png";
    QTest::newRow("indexed") << converted(QImage::Format_Indexed8) << true << "png";
    QTest::newRow("16-bit") << converted(QImage::Format_RGBA64) << true << "png";
    // The 16-bit grey row is the only format row run without alignment.
    QTest::newRow("16-bit grey") << converted(QImage::Format_Grayscale16) << false << "png";
    QTest::newRow("alpha") << converted(QImage::Format_ARGB32) << true << "png";
    // One-bit pictures go through BMP rather than PNG.
    QTest::newRow("one bit") << converted(QImage::Format_Mono) << true << "bmp";
    // 48 x 32 frames fit within the ico size limit, unlike the 320 x 240 refusal row.
    QTest::newRow("ico that fits") << colour << false << "ico";
}

void TestHostileCli::accepted()
{
    QFETCH(QList<QImage>, exposures);
    QFETCH(bool, align);
    QFETCH(QString, extension);
    QStringList inputs;
    for (int k = 0; k < exposures.size(); ++k) {
        // Inputs take the row's extension, so each format round-trips through its own file type.
        inputs << path(QStringLiteral("accepted%1.%2").arg(k).arg(extension));
        QVERIFY(exposures[k].save(inputs.last()));
    }
    const QString output = path("accepted-result." + extension);
    QStringList arguments{"merge", "--json", "-o", output};
    if (align)
        arguments << "--align";
    const Run run = korvohdr(arguments + inputs);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The merged picture must decode and keep the exposures' size, and the JSON must report the
    // same width.
    QCOMPARE(QImage(output).size(), exposures[0].size());
    QCOMPARE(run.json().value("width").toInt(), exposures[0].width());
    for (const QString& input : inputs)
        QFile::remove(input);
    QFile::remove(output);
}

// Print shops and some scanners write CMYK JPEGs: they are read (through
// Qt, as the fast decoder gives only RGB) and merged like any other.
void TestHostileCli::cmykJpegs()
{
    const QList<QImage> colour = generateBracket(BracketParameters::sized(48, 32)).exposures;
    QStringList inputs;
    for (int k = 0; k < colour.size(); ++k) {
        // Plain CMYK from RGB (C = 255 - R and so on, no black), stored
        // inverted as Adobe's programs write CMYK JPEGs.
        const QImage& rgb = colour[k];
        QByteArray cmyk;
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb p = rgb.pixel(x, y);
                // The stored value is 255 minus the CMYK value, and that works out to the RGB
                // channel itself. A black channel of 0 is stored as 255.
                cmyk += char(255 - (255 - qRed(p)));
                cmyk += char(255 - (255 - qGreen(p)));
                cmyk += char(255 - (255 - qBlue(p)));
                cmyk += char(255 - 0);
            }
        // One turbojpeg compressor per frame, destroyed right after the frame is encoded.
        tjhandle handle = tjInitCompress();
        QVERIFY(handle);
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // A pitch of 0 lets turbojpeg take the row length as width times the four bytes of a CMYK
        // pixel. Full-resolution chroma at quality 95 keeps the colour loss small.
        const int failed = tjCompress2(handle, reinterpret_cast<const unsigned char*>(cmyk.constData()),
                                       rgb.width(), 0, rgb.height(), TJPF_CMYK, &jpeg, &size,
                                       TJSAMP_444, 95, 0);
        const QByteArray bytes(reinterpret_cast<const char*>(jpeg), qsizetype(size));
        // Freed before the comparison, because a failed QCOMPARE returns at once and would leak
        // the buffer.
        tjFree(jpeg);
        tjDestroy(handle);
        QCOMPARE(failed, 0);
        inputs << path(QStringLiteral("cmyk%1.jpg").arg(k));
        QVERIFY(hostile::writeFile(inputs.last(), bytes));
    }
    const QString output = path("cmyk-result.png");
    const Run run = korvohdr(QStringList{"merge", "--align", "--json", "-o", output} + inputs);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QImage merged(output);
    QCOMPARE(merged.size(), colour[0].size());
    // Not a picture of inverted or flat colours: close to the merge of the RGB frames.
    QStringList rgbInputs;
    for (int k = 0; k < colour.size(); ++k) {
        rgbInputs << path(QStringLiteral("cmyk-rgb%1.png").arg(k));
        QVERIFY(colour[k].save(rgbInputs.last()));
    }
    const QString rgbOutput = path("cmyk-rgb-result.png");
    // The reference is the same frames merged as PNGs with the same settings, so only the CMYK
    // path differs.
    QCOMPARE(korvohdr(QStringList{"merge", "--align", "-o", rgbOutput} + rgbInputs).exitCode, 0);
    const QImage expected(rgbOutput);
    double difference = 0;
    for (int y = 0; y < merged.height(); ++y)
        for (int x = 0; x < merged.width(); ++x) {
            const QRgb a = merged.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                          + std::abs(qBlue(a) - qBlue(b));
        }
    // The mean absolute difference per channel per pixel, on a 0 to 255 scale. A result below 8
    // counts as the same merge.
    difference /= 3.0 * merged.width() * merged.height();
    QVERIFY2(difference < 8.0, qPrintable(QString::number(difference)));
}

void TestHostileCli::namesThatAreNotUtf8()
{
    // The name that a lossy decoding of "victim\xFF.png" would give.
    const QByteArray replaced = "victim\xEF\xBF\xBD.png";
    // A file sits under the lossy name, so writing to a wrongly decoded output name would
    // overwrite it.
    QVERIFY(hostile::writeFile(path(QFile::decodeName(replaced)), "someone else's file"));
    QVERIFY(QFile::copy(m_bracket[0], path(QFile::decodeName("e1-\xE9t\xE9.png"))));
    const QStringList before = folderListing(m_dir.path());

    // printf turns the octal escape into a raw byte. The shell can put that byte in the argument,
    // which a QString-based start cannot.
    const Run output = korvohdrInShell(
        "\"$KORVOHDR\" merge -o \"$(printf 'victim\\377.png')\" e1.png e2.png", m_dir.path());
    QCOMPARE(output.exitCode, 1);
    // The byte is shown escaped in the message, not dropped or replaced.
    QVERIFY2(output.err.contains("victim\\xFF.png: the name is not valid UTF-8"), output.err.constData());
    QCOMPARE(hostile::readFile(path(QFile::decodeName(replaced))), QByteArray("someone else's file"));

    // An existing input with a Latin-1 name is named for what it is, not "no such file".
    const Run input = korvohdrInShell(
        "\"$KORVOHDR\" merge --json -o out.png e2.png \"$(printf 'e1-\\351t\\351.png')\"", m_dir.path());
    QCOMPARE(input.exitCode, 1);
    QVERIFY2(input.err.contains("e1-\\xE9t\\xE9.png: the name is not valid UTF-8"), input.err.constData());
    QCOMPARE(input.json().value("ok").toBool(true), false);
    // The listing includes the Latin-1 copy made above, so the check shows the refused run created
    // nothing, including out.png.
    QCOMPARE(folderListing(m_dir.path()), before);
}

void TestHostileCli::failedWriteToStandardOutput()
{
    // /dev/full accepts the open but fails every write, which is what this test needs.
    if (!QFile::exists("/dev/full"))
        QSKIP("this system has no /dev/full");
    // Both a command that prints JSON and the version output must notice the failed write and exit
    // with code 1.
    for (const QStringList& arguments : {QStringList{"align", "--json"} + m_bracket,
                                         QStringList{"--version"}}) {
        QProcess process;
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(KORVOHDR_CLI), arguments);
        const Run run = finish(process);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("cannot write to standard output"), run.err.constData());
    }
}

void TestHostileCli::allocationFailureIsAnswered()
{
#ifdef KORVOHDR_SANITIZED
    QSKIP("the sanitizers' shadow memory does not fit under an address-space limit");
#endif
    // 20000 x 20000 pixels need far more than the 2 GB the limit leaves.
    const Run run = korvohdrInShell(
        "ulimit -v 2000000 && exec \"$KORVOHDR\" generate --size 20000x20000 -o generated", m_dir.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Not enough memory to merge these pictures."), run.err.constData());
    // The failed run must not leave a partial output behind.
    QVERIFY(!QFileInfo::exists(path("generated")));
}

void TestHostileCli::twoMergesWriteOneOutput()
{
    const QString output = path("shared.png");
    const QStringList reversed{m_bracket[2], m_bracket[1], m_bracket[0]};
    const QStringList before = folderListing(m_dir.path());
    // Three rounds give the two writers several chances to interleave. Both processes start before
    // either is awaited, so they run at the same time.
    for (int round = 0; round < 3; ++round) {
        QProcess first, second;
        first.start(QStringLiteral(KORVOHDR_CLI), QStringList{"merge", "--align", "-o", output} + m_bracket);
        // Reversed order and no alignment make the two results differ, although both are 64 x 48.
        second.start(QStringLiteral(KORVOHDR_CLI), QStringList{"merge", "-o", output} + reversed);
        QCOMPARE(finish(first).exitCode, 0);
        QCOMPARE(finish(second).exitCode, 0);
        // One whole picture: the one that was renamed into place last.
        const QImage written(output);
        QCOMPARE(written.size(), QSize(64, 48));
    }
    // No temporary file of either writer is left beside it.
    QStringList after = folderListing(m_dir.path());
    // Only the shared output may be new. Any other new entry would be a writer's leftover
    // temporary file.
    after.removeOne(QStringLiteral("shared.png"));
    QCOMPARE(after, before);
    QFile::remove(output);
    QCOMPARE(folderListing(m_dir.path()), before);
}

void TestHostileCli::mergeKilledHalfway()
{
    // A folder of its own, so this test's listing checks are independent of the shared fixtures.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // 2400 x 1600 frames make the merge last long enough for the kills below to land partway
    // through.
    BracketParameters parameters = BracketParameters::sized(2400, 1600);
    const SyntheticBracket bracket = generateBracket(parameters);
    QStringList inputs;
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        inputs << work.filePath(QStringLiteral("k%1.bmp").arg(k));
        QVERIFY(bracket.exposures[k].save(inputs.last()));
    }
    const QString output = work.filePath("result.png");
    // Stands for an output the user already has, which a killed merge must not damage.
    QVERIFY(hostile::writeFile(output, "the only copy"));
    const QStringList before = folderListing(work.path());
    // The delays are spread out so the kill lands at different stages of reading, merging and
    // writing.
    for (const int delayMs : {20, 80, 200, 400, 700}) {
        QProcess process;
        process.start(QStringLiteral(KORVOHDR_CLI), QStringList{"merge", "--align", "-o", output} + inputs);
        QVERIFY(process.waitForStarted());
        QThread::msleep(ulong(delayMs));
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
        // Either the old file or the whole new picture, and nothing else.
        const QByteArray bytes = hostile::readFile(output);
        // Any content other than the old bytes must be a complete picture of full size, never a
        // partial write.
        if (bytes != "the only copy")
            QCOMPARE(QImage(output).size(), QSize(2400, 1600));
        QCOMPARE(folderListing(work.path()), before);
    }
}

QTEST_GUILESS_MAIN(TestHostileCli)
#include "tst_hostile_cli.moc"
