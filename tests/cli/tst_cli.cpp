/*
 * Drives the korvohdr command line as a separate process through runKorvohdr and checks its exit
 * codes, printed text, JSON and written files. initTestCase saves one generated bracket of four
 * 480 x 320 exposures as PNG files in a temporary folder, and most tests pass those paths; the
 * bracket's expectedOffsets are the offsets that align and merge must report. Exit code 2 marks a
 * usage error, which also prints the usage text on stderr, and 1 marks a refused input or output.
 * Several tests also check that a refused run leaves no output file behind. realBrackets runs only
 * where realBracketSets finds folders.
 */
#include "cli/bracket_generator.h"
#include "common/cli_run.h"
#include "common/real_brackets.h"

#include <QtGui/QImageWriter>
#include <QtTest/QtTest>

namespace {

using Run = CliRun;

// Blocks until the program ends or the runner gives up; exitCode is -1 on a timeout and -2 on an
// abnormal exit, so neither can match a code a test expects.
Run korvohdr(const QStringList& arguments)
{
    return runKorvohdr(arguments);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void usageErrors_data();
    void usageErrors();
    void helpVersionAndJoinedValues();
    void usageErrorsInJson();
    void refusedInputs_data();
    void refusedInputs();
    void alignPrintsChainedOffsets();
    void identicalPicturesAlignInPlace_data();
    void identicalPicturesAlignInPlace();
    void mergeWritesThePicture();
    void humanOutput();
    void methodChoosesFusion();
    void deghostReportsTheTreatedRegions();
    void deghostRefusals_data();
    void deghostRefusals();
    void failedMergeKeepsExistingOutput();
    void exifOrientationIsApplied();
    void largePicturesLoad();
    void realBrackets_data();
    void realBrackets();

private:
    // Holds every input and output of these tests; QTemporaryDir removes it with its contents when
    // the test object is destroyed.
    QTemporaryDir dir;
    // Paths e1.png onward in the generator's exposure order, which the offset comparisons depend
    // on.
    QStringList bracketFiles;
    // Kept so tests can reuse its exposures and compare against its expectedOffsets.
    SyntheticBracket bracket;
};

void TestCli::initTestCase()
{
    QVERIFY(dir.isValid());
    // Later checks rely on four exposures of 480 x 320: the offsets array of size 4, the "only 4
    // exposures" complaint and the size comparisons.
    BracketParameters parameters = BracketParameters::sized(480, 320, 4, 11);
    bracket = generateBracket(parameters);
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        // Numbering from 1 keeps file names in the same order as bracket.exposures.
        const QString path = dir.filePath(QString("e%1.png").arg(k + 1));
        QVERIFY(bracket.exposures[k].save(path));
        bracketFiles.append(path);
    }
}

// Files such as "a" and "b" never exist, so a row passes only if the command line is rejected with
// exit 2 before any input is opened.
void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("nothing") << QStringList{} << "no command";
    QTest::newRow("unknown command") << QStringList{"blend", "a", "b"} << "unknown command 'blend'";
    QTest::newRow("merge without -o") << QStringList{"merge", "a.png", "b.png"} << "merge needs -o";
    QTest::newRow("merge without inputs") << QStringList{"merge", "-o", "x.png"} << "needs the exposures";
    QTest::newRow("-o without value") << QStringList{"merge", "a.png", "-o"} << "-o needs a value";
    QTest::newRow("quality out of range") << QStringList{"merge", "--quality", "101", "-o", "x.jpg", "a", "b"} << "--quality takes";
    QTest::newRow("quality not a number") << QStringList{"merge", "--quality", "high", "-o", "x.jpg", "a", "b"} << "--quality takes";
    QTest::newRow("unknown option") << QStringList{"merge", "--fast", "-o", "x.png", "a", "b"} << "unknown option '--fast'";
    QTest::newRow("unknown compression") << QStringList{"merge", "--compression", "best", "-o", "x.png", "a", "b"} << "--compression takes fast or small";
    // The joined "--compression=9" form is checked by batch as well as merge.
    QTest::newRow("batch compression") << QStringList{"batch", "--compression=9", "-o", "d", "a"} << "--compression takes fast or small";
    QTest::newRow("align has no -o") << QStringList{"align", "-o", "x.png", "a", "b"} << "unknown option '-o'";
    QTest::newRow("bad size") << QStringList{"generate", "--size", "12by3", "-o", "d"} << "--size takes";
    QTest::newRow("unknown method") << QStringList{"merge", "--method", "median", "-o", "x.png", "a", "b"} << "--method takes mean or fusion";
    // Ghost removal is refused when batch writes DNG.
    QTest::newRow("batch dng with ghost removal") << QStringList{"batch", "--deghost", "--format", "dng", "-o", "d", "a"} << "--deghost works on pictures";
    QTest::newRow("batch unknown method") << QStringList{"batch", "--method=hdr", "-o", "d", "a"} << "--method takes mean or fusion";
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);
    const Run run = korvohdr(arguments);
    QCOMPARE(run.exitCode, 2);
    // The complaint is a substring match on stderr, which is printed if it fails.
    QVERIFY2(run.err.contains(complaint.toUtf8()), run.err.constData());
    QVERIFY(run.err.contains("Usage:"));
}

void TestCli::helpVersionAndJoinedValues()
{
    // Help at the top level, after a command, and as -h after a positional argument all succeed
    // and print the usage on stdout, unlike usage errors.
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"merge", "--help"},
                                         QStringList{"align", "a.png", "-h"}}) {
        const Run help = korvohdr(arguments);
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.startsWith("Usage:"));
    }
    const Run version = korvohdr({"--version"});
    QCOMPARE(version.exitCode, 0);
    // Only the major version prefix is pinned.
    QVERIFY2(version.out.startsWith("korvohdr 1."), version.out.constData());

    const QString output = dir.filePath("joined.jpg");
    // Joined "--option=value" forms, a memory limit with a G suffix, and --output as the long form
    // of -o.
    const Run joined = korvohdr(QStringList{"merge", "--quality=50", "--max-memory=2G", "--output=" + output} + bracketFiles);
    QVERIFY2(joined.exitCode == 0, joined.err.constData());
    QCOMPARE(QImage(output).size(), QSize(480, 320));
    // An empty joined value is a usage error, not a default.
    QCOMPARE(korvohdr({"merge", "--quality=", "-o", output, "a", "b"}).exitCode, 2);

    // Either compression stores the same pixels.
    const QString fast = dir.filePath("fast.png");
    const QString small = dir.filePath("small.png");
    // The first run passes no --compression; QImage equality below then compares the decoded
    // pixels of the two files.
    QCOMPARE(korvohdr(QStringList{"merge", "-o", fast} + bracketFiles).exitCode, 0);
    QCOMPARE(korvohdr(QStringList{"merge", "--compression=small", "-o", small} + bracketFiles).exitCode, 0);
    QCOMPARE(QImage(small), QImage(fast));
    // A memory limit without a readable size is a usage error.
    QCOMPARE(korvohdr({"merge", "--max-memory=lots", "-o", output, "a", "b"}).exitCode, 2);

    // Fusion's bands and coarse levels count: a limit the mean fits in is
    // too small for fusion, which is refused before anything is decoded.
    QCOMPARE(korvohdr(QStringList{"merge", "--max-memory=60M", "-o", output} + bracketFiles).exitCode, 0);
    // The same 60M limit the mean merge passed with must stop fusion.
    const Run refused = korvohdr(QStringList{"merge", "--method", "fusion", "--max-memory=60M", "-o",
                                             dir.filePath("fused.jpg")} + bracketFiles);
    QVERIFY(refused.exitCode != 0);
    QVERIFY2(refused.err.contains("Not enough memory to merge"), refused.err.constData());
    // The refusal leaves no partial output file.
    QVERIFY(!QFileInfo::exists(dir.filePath("fused.jpg")));
}

void TestCli::usageErrorsInJson()
{
    // With --json, stdout carries the error object while stderr still gets the usage text.
    const Run run = korvohdr({"merge", "--fast", "--json", "-o", "x.png", "a", "b"});
    QCOMPARE(run.exitCode, 2);
    // The default of true makes a missing "ok" key fail the check.
    QCOMPARE(run.json().value("ok").toBool(true), false);
    // The JSON message names the command after the option, unlike the row in usageErrors, which
    // only matches a prefix.
    QCOMPARE(run.json().value("error").toString(), QString("unknown option '--fast' for merge"));
    QVERIFY(run.err.contains("Usage:"));
}

void TestCli::refusedInputs_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("message");
    // A picture extension with text inside, so it must be refused by its content.
    const QString text = dir.filePath("notes.png");
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    const QString small = dir.filePath("small.png");
    // A 100 x 50 copy of the first exposure for the size mismatch row.
    QVERIFY(bracket.exposures[0].scaled(100, 50).save(small));
    QTest::newRow("one exposure") << QStringList{bracketFiles[0]} << "You need to add 2~9 images to merge (at most 9 exposures)";
    // 4 + 4 + 2 gives ten files, one past the nine allowed.
    QTest::newRow("ten exposures") << (bracketFiles + bracketFiles + bracketFiles.mid(0, 2)) << "You need to add 2~9 images to merge (at most 9 exposures)";
    // For a missing or unreadable file the expected message is just its path.
    QTest::newRow("missing file") << QStringList{bracketFiles[0], dir.filePath("gone.png")} << dir.filePath("gone.png");
    QTest::newRow("not a picture") << QStringList{text, bracketFiles[0]} << text;
    QTest::newRow("another size") << QStringList{bracketFiles[0], small} << "Pictures shall be in same size.";
}

void TestCli::refusedInputs()
{
    QFETCH(QStringList, inputs);
    QFETCH(QString, message);
    const QString output = dir.filePath("refused.png");
    // Both commands must refuse each input set the same way; only merge takes -o.
    for (const QString& command : {QString("merge"), QString("align")}) {
        QStringList arguments{command, "--json"};
        if (command == "merge")
            arguments << "-o" << output;
        const Run run = korvohdr(arguments + inputs);
        // Exit 1 rather than 2: these command lines are valid, the inputs are not.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        QCOMPARE(run.json().value("ok").toBool(true), false);
        QVERIFY(run.json().value("error").toString().contains(message));
        // The output path is shared by every row, so a file left by one row would also fail later
        // rows.
        QVERIFY(!QFile::exists(output));
    }
}

void TestCli::alignPrintsChainedOffsets()
{
    // Offsets must equal the generator's expectedOffsets exactly, one [x, y] pair per exposure in
    // input order.
    const Run run = korvohdr(QStringList{"align", "--json"} + bracketFiles);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject json = run.json();
    QCOMPARE(json.value("ok").toBool(), true);
    QCOMPARE(json.value("error").toString(), QString());
    QCOMPARE(json.value("width").toInt(), 480);
    QCOMPARE(json.value("height").toInt(), 320);
    // Defaulting to true makes a missing "gpu" key fail.
    QCOMPARE(json.value("gpu").toBool(true), false);
    // Only the type of the timing is checked, since its value varies.
    QVERIFY(json.value("elapsed_ms").isDouble());
    QJsonArray expected;
    for (const QPoint& p : bracket.expectedOffsets())
        expected.append(QJsonArray{p.x(), p.y()});
    QCOMPARE(json.value("offsets").toArray(), expected);
}

// Pictures of 2 x 2 and a single row or column.
void TestCli::identicalPicturesAlignInPlace_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("2x2") << QSize(2, 2);
    QTest::newRow("1x200") << QSize(1, 200);
    QTest::newRow("200x1") << QSize(200, 1);
}

// Three copies of one picture too small for a shift to show anything new:
// no exposure moves, and the merge gives the picture back.
void TestCli::identicalPicturesAlignInPlace()
{
    QFETCH(QSize, size);
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * 5 + y * 91) & 255, 128));
    const QString path = dir.filePath(QStringLiteral("same_%1x%2.png").arg(size.width()).arg(size.height()));
    QVERIFY(picture.save(path));
    const Run align = korvohdr({"align", "--json", path, path, path});
    QCOMPARE(align.exitCode, 0);
    QCOMPARE(align.json().value("offsets").toArray(),
             (QJsonArray{QJsonArray{0, 0}, QJsonArray{0, 0}, QJsonArray{0, 0}}));
    const QString merged = dir.filePath(QStringLiteral("same_%1x%2_merged.png").arg(size.width()).arg(size.height()));
    QCOMPARE(korvohdr({"merge", "--align", "-o", merged, path, path, path}).exitCode, 0);
    // The reread PNG is converted so the comparison is made in the format the picture was built
    // in.
    QCOMPARE(QImage(merged).convertToFormat(QImage::Format_RGB32), picture);
}

void TestCli::mergeWritesThePicture()
{
    const QString output = dir.filePath("merged.jpg");
    // The .jpg extension selects JPEG, with quality 90.
    const Run run = korvohdr(QStringList{"merge", "--align", "--json", "--quality", "90", "-o", output} + bracketFiles);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json().value("ok").toBool(), true);
    QCOMPARE(run.json().value("offsets").toArray().size(), 4);
    const QImage merged(output);
    QCOMPARE(merged.size(), QSize(480, 320));
    QVERIFY(fileBytes(output).startsWith("\xFF\xD8")); // JPEG from the extension

    // Without --align the offsets are all zero.
    const Run plain = korvohdr(QStringList{"merge", "--json", "-o", dir.filePath("plain.png")} + bracketFiles);
    QCOMPARE(plain.exitCode, 0);
    for (const QJsonValue& v : plain.json().value("offsets").toArray())
        QCOMPARE(v.toArray(), (QJsonArray{0, 0}));
}

void TestCli::humanOutput()
{
    const Run run = korvohdr(QStringList{"merge", "--align", "-o", dir.filePath("human.png")} + bracketFiles);
    QCOMPARE(run.exitCode, 0);
    // Human output is line based; at least six lines are required.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QVERIFY(lines.size() >= 6);
    const QPoint second = bracket.expectedOffsets()[1];
    // The second line must carry the offset the generator expects for the second exposure.
    QVERIFY2(lines[1].contains(QString("offset (%1, %2)").arg(second.x()).arg(second.y()).toUtf8()), lines[1].constData());
    QVERIFY(run.out.contains("size 480 x 320"));
    QVERIFY(run.out.contains(" ms"));
}

// --method fusion fuses and says so in the JSON; --method mean is the
// default merge, bit for bit.
void TestCli::methodChoosesFusion()
{
    // The JSON names the method used.
    const Run fused = korvohdr(QStringList{"merge", "--align", "--method", "fusion", "--json", "-o",
                                           dir.filePath("fused.png")} + bracketFiles);
    QCOMPARE(fused.exitCode, 0);
    QCOMPARE(fused.json().value("method").toString(), QString("fusion"));
    const Run mean = korvohdr(QStringList{"merge", "--align", "--method=mean", "--json", "-o",
                                          dir.filePath("mean.png")} + bracketFiles);
    QCOMPARE(mean.json().value("method").toString(), QString("mean"));
    QVERIFY(korvohdr(QStringList{"merge", "--align", "-o", dir.filePath("default.png")} + bracketFiles).exitCode == 0);
    // Identical pixels show that mean is the default method.
    QCOMPARE(QImage(dir.filePath("mean.png")), QImage(dir.filePath("default.png")));
    // Fusion must give a different picture from the mean.
    QVERIFY(QImage(dir.filePath("fused.png")) != QImage(dir.filePath("default.png")));
}

void TestCli::deghostReportsTheTreatedRegions()
{
    // A second, smaller bracket with two moving objects and maxShake 3, saved as moving1.png
    // onward.
    BracketParameters parameters = BracketParameters::sized(360, 240, 3, 7);
    parameters.maxShake = 3;
    parameters.movingObjects = 2;
    const SyntheticBracket moving = generateBracket(parameters);
    QStringList movingFiles;
    for (int k = 0; k < moving.exposures.size(); ++k) {
        movingFiles.append(dir.filePath(QString("moving%1.png").arg(k + 1)));
        QVERIFY(moving.exposures[k].save(movingFiles.last()));
    }
    // References count from 1, as deghostRefusals shows with 5 being past four exposures, so 1 is
    // the first exposure.
    const Run run = korvohdr(QStringList{"merge", "--align", "--deghost", "--reference", "1", "--json",
                                         "-o", dir.filePath("deghosted.png")} + movingFiles);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject deghost = run.json().value("deghost").toObject();
    QVERIFY(deghost.value("regions").toInt() >= 1);
    // Some area is treated, but less than half of the picture.
    QVERIFY(deghost.value("fraction").toDouble() > 0.0 && deghost.value("fraction").toDouble() < 0.5);
    QVERIFY(run.json().value("timings_ms").toObject().contains("deghost"));
    const Run human = korvohdr(QStringList{"merge", "--align", "--deghost", "-o", dir.filePath("deghosted2.png")}
                               + movingFiles);
    // The human output must report the same region count as the JSON run, so both runs find the
    // same regions.
    QVERIFY2(human.out.contains(QString("deghost %1 regions, ").arg(deghost.value("regions").toInt()).toUtf8()),
             human.out.constData());

    // A still bracket: no region, and the plain merge's picture.
    const Run still = korvohdr(QStringList{"merge", "--align", "--deghost", "--json", "-o",
                                           dir.filePath("still-deghosted.png")} + bracketFiles);
    QCOMPARE(still.exitCode, 0);
    // The whole object must match exactly: no regions and a zero fraction.
    QCOMPARE(still.json().value("deghost").toObject(), (QJsonObject{{"regions", 0}, {"fraction", 0.0}}));
    QVERIFY(korvohdr(QStringList{"merge", "--align", "-o", dir.filePath("still-plain.png")} + bracketFiles).exitCode == 0);
    // On a still bracket ghost removal must not change a single pixel.
    QCOMPARE(QImage(dir.filePath("still-deghosted.png")), QImage(dir.filePath("still-plain.png")));
    // Without --deghost the JSON has no such entry.
    const Run plain = korvohdr(QStringList{"merge", "--json", "-o", dir.filePath("plain2.png")} + bracketFiles);
    QVERIFY(!plain.json().contains("deghost"));
}

void TestCli::deghostRefusals_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("complaint");
    // Both refusals are usage errors with exit 2.
    QTest::newRow("reference without deghost") << QStringList{"--reference", "2"} << 2 << "--reference needs --deghost";
    QTest::newRow("reference past the exposures") << QStringList{"--deghost", "--reference", "5"} << 2
                                                  << "--reference 5: there are only 4 exposures";
}

void TestCli::deghostRefusals()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, complaint);
    const QString output = dir.filePath("refused-deghost.png");
    // Removed first so the final existence check reflects only this run.
    QFile::remove(output);
    const Run run = korvohdr(QStringList{"merge"} + options + QStringList{"-o", output} + bracketFiles);
    QCOMPARE(run.exitCode, exitCode);
    // The complaint may appear on either stream.
    QVERIFY2(run.err.contains(complaint.toUtf8()) || run.out.contains(complaint.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(output));
}

void TestCli::failedMergeKeepsExistingOutput()
{
    const QString output = dir.filePath("keep.png");
    QFile file(output);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Known content whose bytes are compared after the refused run.
    file.write("precious");
    file.close();
    // Refused input: the existing file stays as it was.
    QCOMPARE(korvohdr({"merge", "-o", output, bracketFiles[0]}).exitCode, 1);
    QCOMPARE(fileBytes(output), QByteArray("precious"));
    // An output format nobody can write: refused before anything is touched.
    const Run unknown = korvohdr(QStringList{"merge", "-o", dir.filePath("out.xyz")} + bracketFiles);
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY(unknown.err.contains("out.xyz"));
    QVERIFY(!QFile::exists(dir.filePath("out.xyz")));
    // A folder that does not exist.
    const Run nowhere = korvohdr(QStringList{"merge", "-o", dir.filePath("no/such/dir/out.png")} + bracketFiles);
    QCOMPARE(nowhere.exitCode, 1);
    QVERIFY(nowhere.err.contains("out.png"));
    // No file named like "*.png.*" or a hidden ".*.png*" may remain in the test folder after these
    // failures.
    QCOMPARE(QDir(dir.path()).entryList({"*.png.*", ".*.png*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestCli::exifOrientationIsApplied()
{
    // Two portrait exposures stored as landscape pixels with an EXIF rotation.
    QStringList inputs;
    for (int k = 0; k < 2; ++k) {
        const QString path = dir.filePath(QString("rotated%1.jpg").arg(k));
        QImageWriter writer(path);
        // The pixels are stored landscape with a 90 degree rotation recorded in the file.
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(bracket.exposures[k]));
        inputs << path;
    }
    const Run run = korvohdr(QStringList{"merge", "--json", "-o", dir.filePath("rotated.png")} + inputs);
    QCOMPARE(run.exitCode, 0);
    // Width and height are swapped relative to the 480 x 320 pixels, which shows that the rotation
    // was applied on reading.
    QCOMPARE(run.json().value("width").toInt(), 320);
    QCOMPARE(run.json().value("height").toInt(), 480);
}

void TestCli::largePicturesLoad()
{
    // 6000 x 6000 decodes to 144 MB of 32-bit pixels, past Qt's default cap of 128 MB.
    const QString path = dir.filePath("large.bmp");
    {
        // Filled with one colour and saved as BMP.
        QImage large(6000, 6000, QImage::Format_RGB888);
        large.fill(qRgb(90, 120, 150));
        QVERIFY(large.save(path));
    }
    const Run run = korvohdr({"align", "--json", path, path});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.json().value("width").toInt(), 6000);
    // Removed at once to free the space the large file takes.
    QFile::remove(path);
}

void TestCli::realBrackets_data()
{
    QTest::addColumn<QString>("folder");
    // QSKIP in the data function skips realBrackets entirely when no sets are found.
    const QStringList sets = realBracketSets();
    if (sets.isEmpty())
        QSKIP("the real brackets are not on this machine");
    for (const QString& name : sets)
        QTest::newRow(qPrintable(name)) << name;
}

void TestCli::realBrackets()
{
    QFETCH(QString, folder);
    const QStringList inputs = realBracketFiles(folder);
    const QImage first(inputs.first());
    // One output per folder, named after it.
    const QString output = dir.filePath(folder + ".jpg");
    const Run run = korvohdr(QStringList{"merge", "--align", "--json", "-o", output} + inputs);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The merged picture keeps the first input's size.
    QCOMPARE(QImage(output).size(), first.size());
    // Hand-held and tripod shots move by a few pixels at most.
    for (const QJsonValue& v : run.json().value("offsets").toArray()) {
        QVERIFY(qAbs(v.toArray().at(0).toInt()) <= 16);
        QVERIFY(qAbs(v.toArray().at(1).toInt()) <= 16);
    }
    // Removed so the outputs of many sets do not pile up in the temporary folder.
    QFile::remove(output);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
