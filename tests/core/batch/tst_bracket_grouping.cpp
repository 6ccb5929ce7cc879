#include "cli/bracket_generator.h"
#include "common/real_brackets.h"

#include <KorvoHDRBracketGrouper.h>

#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <array>
#include <cmath>

namespace {

// A frame as the tests write it: "name seconds ev [camera] [WxH]"; seconds
// "-" for no capture time, ev "-" for an unknown exposure.
KorvoHDRBatchFrame frame(const QString& description)
{
    const QStringList parts = description.split(QLatin1Char(' '));
    KorvoHDRBatchFrame f;
    f.path = QStringLiteral("/card/") + parts[0];
    const QDateTime start(QDate(2024, 6, 1), QTime(20, 0), Qt::UTC);
    if (parts[1] != QLatin1String("-"))
        f.captureTime = start.addMSecs(qint64(parts[1].toDouble() * 1000.0));
    if (parts[2] != QLatin1String("-"))
        f.relativeExposure = std::exp2(parts[2].toDouble());
    f.make = QStringLiteral("Maker");
    f.model = parts.value(3, QStringLiteral("One"));
    const QStringList size = parts.value(4, QStringLiteral("6000x4000")).split(QLatin1Char('x'));
    f.pixelSize = QSize(size[0].toInt(), size[1].toInt());
    return f;
}

// "bracket 3 exposure repeated": kind, frame count, end reason.
QString describe(const KorvoHDRBracketGroup& g)
{
    const char* kinds[] = {"bracket", "single", "ungrouped"};
    return QStringLiteral("%1 %2 %3")
        .arg(QLatin1String(kinds[g.kind]))
        .arg(g.frames.size())
        .arg(KorvoHDRBracketGroup::endReasonText(g.endReason));
}

QStringList describe(const QList<KorvoHDRBracketGroup>& groups)
{
    QStringList lines;
    for (const KorvoHDRBracketGroup& g : groups)
        lines.append(describe(g));
    return lines;
}

} // namespace

class TestBracketGrouping : public QObject
{
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void longSeriesPicksNineSpreadOverItsExposures();
    void framesArriveOneByOne();
    void sceneDifferenceOfGeneratedScenes();
    void realBracketsMixedInOneFolder();
    void fileSignatureMatchesTheDecodedFrame();
    void decodedFrameReducedByExactBlockMeans_data();
    void decodedFrameReducedByExactBlockMeans();
    void realBracketsReadSmallStayWhole();
};

void TestBracketGrouping::rules_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("runLength");
    QTest::addColumn<QStringList>("groups");

    QTest::newRow("one bracket") << QStringList{"a 0 0", "b 1 -2", "c 2 2"} << 0
                                 << QStringList{"bracket 3 last frame"};
    QTest::newRow("bracket repeated back to back")
        << QStringList{"a 0 0", "b 1 -2", "c 2 2", "d 3 0", "e 4 -2", "f 5 2"} << 0
        << QStringList{"bracket 3 exposure repeated", "bracket 3 last frame"};
    QTest::newRow("within a sixth of a stop is a repeat")
        << QStringList{"a 0 0", "b 1 2", "c 2 0.16"} << 0
        << QStringList{"bracket 2 exposure repeated", "single 1 last frame"};
    QTest::newRow("a quarter stop apart is not")
        << QStringList{"a 0 0", "b 1 2", "c 2 0.25"} << 0 << QStringList{"bracket 3 last frame"};
    QTest::newRow("single shot between brackets")
        << QStringList{"a 0 0", "b 1 -2", "c 2 2", "s 400 0", "d 800 0", "e 801 -2"} << 0
        << QStringList{"bracket 3 time gap", "single 1 time gap", "bracket 2 last frame"};
    QTest::newRow("hand-set night bracket minutes apart")
        << QStringList{"a 0 0", "b 240 2", "c 480 4"} << 0 << QStringList{"bracket 3 last frame"};
    QTest::newRow("camera changed") << QStringList{"a 0 0", "b 1 2", "c 2 4 Two"} << 0
                                    << QStringList{"bracket 2 camera changed", "single 1 last frame"};
    QTest::newRow("size changed")
        << QStringList{"a 0 0", "b 1 2", "c 2 4 One 4000x6000", "d 3 6 One 4000x6000"} << 0
        << QStringList{"bracket 2 size changed", "bracket 2 last frame"};
    QTest::newRow("capture order, not name order")
        << QStringList{"z 0 0", "y 1 0", "x 2 2"} << 0
        << QStringList{"single 1 exposure repeated", "bracket 2 last frame"};
    QTest::newRow("no capture time, no run length")
        << QStringList{"a - -", "b - -", "c - -"} << 0 << QStringList{"ungrouped 3 no capture time"};
    QTest::newRow("no capture time in runs of three")
        << QStringList{"a - -", "b - -", "c - -", "d - -", "e - -", "f - -", "g - -"} << 3
        << QStringList{"bracket 3 run complete", "bracket 3 run complete", "single 1 last frame"};
    QTest::newRow("timed frames first, then the others by name")
        << QStringList{"n2 - -", "t1 5 0", "n1 - -", "t2 6 2"} << 2
        << QStringList{"bracket 2 last frame", "bracket 2 run complete"};
    QTest::newRow("unknown exposures are never a repeat")
        << QStringList{"a 0 -", "b 1 -", "c 2 -"} << 0 << QStringList{"bracket 3 last frame"};
}

void TestBracketGrouping::rules()
{
    QFETCH(QStringList, frames);
    QFETCH(int, runLength);
    QFETCH(QStringList, groups);
    QList<KorvoHDRBatchFrame> input;
    for (const QString& description : frames)
        input.append(frame(description));
    KorvoHDRBracketGrouper grouper;
    grouper.setRunLength(runLength);
    QCOMPARE(describe(grouper.group(input)), groups);
}

void TestBracketGrouping::longSeriesPicksNineSpreadOverItsExposures()
{
    // A twelve-frame series shot in the camera's order 0, -1, +1, -2, ...
    QList<KorvoHDRBatchFrame> input;
    for (int k = 0; k < 12; ++k) {
        const int ev = (k + 1) / 2 * (k % 2 ? -1 : 1);
        input.append(frame(QStringLiteral("f%1 %1 %2").arg(k).arg(ev)));
    }
    const QList<KorvoHDRBracketGroup> groups = KorvoHDRBracketGrouper().group(input);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0].frames.size(), 12);
    QList<double> picked;
    for (int i : groups[0].picked)
        picked.append(std::log2(groups[0].frames[i].relativeExposure));
    QCOMPARE(picked, (QList<double>{-6, -5, -3, -2, 0, 1, 2, 4, 5}));

    // Nine or fewer: all of them, darkest first.
    const QList<KorvoHDRBracketGroup> nine = KorvoHDRBracketGrouper().group(input.mid(0, 9));
    QCOMPARE(nine[0].picked, (QList<int>{7, 5, 3, 1, 0, 2, 4, 6, 8}));
    const QList<KorvoHDRBracketGroup> short_ = KorvoHDRBracketGrouper().group(input.mid(0, 3));
    QCOMPARE(short_[0].picked, (QList<int>{1, 0, 2}));
}

void TestBracketGrouping::framesArriveOneByOne()
{
    KorvoHDRBracketGrouper grouper;
    QVERIFY(grouper.addFrame(frame("a 0 0")).isEmpty());
    QVERIFY(grouper.addFrame(frame("b 1 2")).isEmpty());
    const QList<KorvoHDRBracketGroup> closed = grouper.addFrame(frame("c 2 0"));
    QCOMPARE(describe(closed), QStringList{"bracket 2 exposure repeated"});
    QCOMPARE(describe(grouper.finish()), QStringList{"single 1 last frame"});
    QVERIFY(grouper.finish().isEmpty());
}

void TestBracketGrouping::sceneDifferenceOfGeneratedScenes()
{
    BracketParameters parameters = BracketParameters::sized(400, 300, 3, 3);
    const SyntheticBracket one = generateBracket(parameters);
    parameters.seed = 4;
    const SyntheticBracket other = generateBracket(parameters);
    const double threshold = KorvoHDRBracketGrouper::defaultSceneThreshold();

    const auto sign = [](const QImage& image) { return KorvoHDRSceneSignature::fromImage(image); };
    QVERIFY(sign(one.exposures[0]).difference(sign(one.exposures[2])) >= 0.0);
    QVERIFY(sign(one.exposures[0]).difference(sign(one.exposures[2])) < threshold);
    QVERIFY(sign(one.exposures[1]).difference(sign(other.exposures[1])) > threshold);
    // Nothing to compare: another size, a uniform frame, no frame.
    QCOMPARE(sign(one.exposures[0]).difference(sign(one.exposures[0].scaled(200, 150))), -1.0);
    QImage grey(400, 300, QImage::Format_RGB32);
    grey.fill(0xff808080);
    QCOMPARE(sign(one.exposures[0]).difference(sign(grey)), -1.0);
    QCOMPARE(sign(one.exposures[0]).difference(KorvoHDRSceneSignature()), -1.0);
}

// The real brackets of every set in one card, all taken by one camera at one
// size, a second apart, no exposure repeated: only the scene can tell them
// apart. Scene differences (see the grouper's threshold, 0.35): within a set
// at most 0.26 (temple, its two darkest frames), between sets at least 0.44
// and 0.45 (the sunset against the library). The two sets with capture times
// of their own shoot 4 s and 7 s apart at the shortest and 19 s at the
// longest (the sunset): far inside the 300 s gap.
void TestBracketGrouping::realBracketsMixedInOneFolder()
{
    const QStringList sets = realBracketSets();
    if (sets.isEmpty())
        QSKIP("the real brackets are not present");
    QList<KorvoHDRBatchFrame> card;
    QStringList expected;
    int k = 0;
    for (const QString& set : sets) {
        const QStringList files = realBracketFiles(set);
        for (const QString& path : files) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            reader.setScaledSize(QSize(1024, 768));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(path));
            KorvoHDRBatchFrame f = frame(QStringLiteral("%1 %2 %3").arg(QFileInfo(path).fileName()).arg(k).arg(k * 0.5));
            f.path = path;
            f.pixelSize = image.size();
            f.scene = KorvoHDRSceneSignature::fromImage(image);
            card.append(f);
            ++k;
        }
        expected.append(QStringLiteral("bracket %1 %2").arg(files.size()).arg(
            set == sets.last() ? "last frame" : "scene changed"));
    }
    const QList<KorvoHDRBracketGroup> groups = KorvoHDRBracketGrouper().group(card);
    QCOMPARE(describe(groups), expected);
    for (int s = 0; s < groups.size(); ++s)
        QCOMPARE(QFileInfo(groups[s].frames.first().path).dir().dirName(), sets[s]);
}

// A dry run reads JPEG frames decoded at an eighth of their size, a real run
// reduces the decoded frame by block means: both must tell the same scenes
// apart by the same margins, so that a dry run lists what the run will do.
void TestBracketGrouping::fileSignatureMatchesTheDecodedFrame()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SyntheticBracket one = generateBracket(BracketParameters::sized(1200, 800, 3, 5));
    const SyntheticBracket other = generateBracket(BracketParameters::sized(1200, 800, 3, 6));
    QList<KorvoHDRSceneSignature> fromFile, fromDecoded;
    for (const SyntheticBracket* bracket : {&one, &other}) {
        for (int k = 0; k < 3; ++k) {
            const QString path = dir.filePath(QStringLiteral("%1_%2.jpg").arg(fromFile.size()).arg(k));
            QVERIFY(bracket->exposures[k].save(path, "JPEG", 92));
            fromFile.append(KorvoHDRSceneSignature::fromFile(path));
            fromDecoded.append(KorvoHDRSceneSignature::fromDecodedFile(QImage(path)));
            QCOMPARE(fromFile.last().imageSize(), QSize(1200, 800));
            QVERIFY(std::abs(fromFile.last().lightness() - fromDecoded.last().lightness()) < 1.0);
        }
    }
    const double threshold = KorvoHDRBracketGrouper::defaultSceneThreshold();
    for (const auto& [a, b] : {std::pair{0, 1}, {1, 2}, {3, 4}, {1, 4}, {0, 5}}) {
        const double small = fromFile[a].difference(fromFile[b]);
        const double whole = fromDecoded[a].difference(fromDecoded[b]);
        QVERIFY2(std::abs(small - whole) < 0.02, qPrintable(QStringLiteral("%1 %2").arg(small).arg(whole)));
        QCOMPARE(small > threshold, a / 3 != b / 3);
    }
    // Other formats are decoded whole and reduced the same way.
    const QString png = dir.filePath(QStringLiteral("frame.png"));
    QVERIFY(one.exposures[1].save(png));
    QCOMPARE(KorvoHDRSceneSignature::fromFile(png).difference(fromDecoded[0]),
             KorvoHDRSceneSignature::fromDecodedFile(one.exposures[1]).difference(fromDecoded[0]));
    QString error;
    QVERIFY(KorvoHDRSceneSignature::fromFile(dir.filePath(QStringLiteral("gone.jpg")), &error).isNull());
    QVERIFY(error.contains(QStringLiteral("gone.jpg")));
}

void TestBracketGrouping::decodedFrameReducedByExactBlockMeans_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("whole pairs of blocks") << 1216;
    QTest::newRow("an odd block and a narrow one") << 1203;
}

// The lightness of a decoded frame's signature is the mean of its 8 x 8 block
// means of (11 R + 16 G + 5 B) >> 5, each rounded to the nearest integer: the
// summed blocks must give exactly the plain loops' integers.
void TestBracketGrouping::decodedFrameReducedByExactBlockMeans()
{
    QFETCH(int, width);
    const int height = 517;
    QImage frame(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    std::array<qint64, 256> histogram{};
    const int blocksAcross = (width + 7) / 8;
    const int blocksDown = (height + 7) / 8;
    for (int by = 0; by < blocksDown; ++by) {
        for (int bx = 0; bx < blocksAcross; ++bx) {
            quint32 sum = 0, count = 0;
            for (int y = 8 * by; y < std::min(height, 8 * by + 8); ++y) {
                for (int x = 8 * bx; x < std::min(width, 8 * bx + 8); ++x, ++count) {
                    const QRgb p = frame.pixel(x, y);
                    sum += (11 * quint32(qRed(p)) + 16 * quint32(qGreen(p)) + 5 * quint32(qBlue(p))) >> 5;
                }
            }
            ++histogram[(sum + count / 2) / count];
        }
    }
    double total = 0.0;
    for (int g = 0; g < 256; ++g)
        total += double(g) * double(histogram[size_t(g)]);
    const double expected = total / double(qint64(blocksAcross) * blocksDown);
    QCOMPARE(KorvoHDRSceneSignature::fromDecodedFile(frame).lightness(), expected);
    // The same blocks summed eight rows at a time from the alignment's grey image.
    QCOMPARE(KorvoHDRSceneSignature::fromDecodedFilePreparingAlignment(frame).lightness(), expected);
}

// Every real bracket at its full size, read small as a dry run reads it:
// each set stays one group (neighbours score 0.07 at most).
void TestBracketGrouping::realBracketsReadSmallStayWhole()
{
    const QStringList sets = realBracketSets();
    if (sets.isEmpty())
        QSKIP("the real brackets are not present");
    for (const QString& set : sets) {
        QList<KorvoHDRBatchFrame> card;
        int k = 0;
        for (const QString& path : realBracketFiles(set)) {
            KorvoHDRBatchFrame f = frame(QStringLiteral("x %1 %2").arg(k).arg(k * 0.5));
            f.path = path;
            f.scene = KorvoHDRSceneSignature::fromFile(path);
            QVERIFY2(!f.scene.isNull(), qPrintable(path));
            f.pixelSize = f.scene.imageSize();
            card.append(f);
            ++k;
        }
        QCOMPARE(describe(KorvoHDRBracketGrouper().group(card)),
                 QStringList{QStringLiteral("bracket %1 last frame").arg(card.size())});
    }
}

QTEST_GUILESS_MAIN(TestBracketGrouping)
#include "tst_bracket_grouping.moc"
