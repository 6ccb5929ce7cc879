// The alignment search on the emulated runtime gives the CPU search's offsets
// at every level, and after any failed runtime call still does (through the
// CPU), leaving nothing on the device.

#include "core/align/mtb_align.h"
#include "core/gpu/gpu_run_record.h"
#include "core/gpu/gpu_search.h"
#include "core/merge/merge_pipeline.h"
#include "emulated_gpu_case.h"
#include "common/real_brackets.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

namespace {

// A scene of random grey blocks; `exposure` scales its brightness so that the
// two frames of a pair do not share a histogram.
QImage scene(int width, int height, int shiftX, int shiftY, double exposure)
{
    // The fixed seed gives every call the same block levels, so the two frames of a pair differ
    // only by their shift and exposure.
    QRandomGenerator random(7);
    const int block = 5;
    // A margin of 64 pixels on each side plus two spare blocks keeps the lookup in range for
    // shifts up to 64; for width 300, cols is 428 / 5 + 2 = 87, covering 435 pixels, above the
    // largest sx of 300 - 1 + 64 + 64.
    const int cols = (width + 2 * 64) / block + 2;
    const int rows = (height + 2 * 64) / block + 2;
    QVector<int> levels(cols * rows);
    for (int& v : levels)
        v = int(random.bounded(256));
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The frame shows the scene point (x - shift) at x: content moved by +shift.
            const int sx = x - shiftX + 64;
            const int sy = y - shiftY + 64;
            // Scaling then clamping lets a brighter frame saturate: a level of 200 at exposure 1.3
            // gives 260, stored as 255.
            const int v = qBound(0, int(levels[(sy / block) * cols + sx / block] * exposure), 255);
            row[x] = qRgb(v, v, v);
        }
    }
    return image;
}

// A single grey gives the search no features, for the uniform and all-black cases.
QImage flat(int width, int height, int grey)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(grey, grey, grey));
    return image;
}

// The grey images and thresholds are computed once, so cpu and gpu search exactly the same input.
struct Pair
{
    QImage grey1, grey2;
    int t1 = 0, t2 = 0;
    // Members are initialised in declaration order, so grey1 and grey2 exist before t1 and t2 are
    // taken from them.
    Pair(const QImage& reference, const QImage& moving)
        : grey1(greyImage(reference))
        , grey2(greyImage(moving))
        , t1(greyThreshold(grey1, kMtbPercentile))
        , t2(greyThreshold(grey2, kMtbPercentile))
    {
    }
    QPoint cpu(int level) const
    {
        // The start values differ from those in gpu, so a search that writes no offset cannot
        // match the other by chance.
        int dx = 1000, dy = 1000;
        searchShiftCpu(grey1, t1, grey2, t2, kMtbNoise, level, dx, dy);
        return QPoint(dx, dy);
    }
    QPoint gpu(int level) const
    {
        int dx = -1000, dy = -1000;
        searchShiftGpu(grey1, t1, grey2, t2, kMtbNoise, level, dx, dy);
        return QPoint(dx, dy);
    }
};

} // namespace

class TestGpuSearch : public QObject
{
    Q_OBJECT

private slots:
    // init and cleanup run around every test function and every data row, so each case starts
    // fresh and must leave no device memory behind.
    void init() { startEmulatedGpuCase(); }
    void cleanup() { checkNothingLeftOnDevice(); }

    void sameAsCpuAtEveryLevel_data()
    {
        QTest::addColumn<QImage>("reference");
        QTest::addColumn<QImage>("moving");
        QTest::addColumn<int>("levels");
        QTest::newRow("300x200 shift (-5,2)")
            << scene(300, 200, 0, 0, 1.0) << scene(300, 200, 5, -2, 0.8) << 2;
        QTest::newRow("130x141 shift (3,3)")
            << scene(130, 141, 0, 0, 1.0) << scene(130, 141, -3, -3, 1.3) << 1;
        QTest::newRow("97x61 shift (1,-1)")
            << scene(97, 61, 0, 0, 1.0) << scene(97, 61, -1, 1, 0.9) << 0;
        // The shift exceeds what a two-level pyramid can find; only agreement with the CPU is
        // required, not the true shift.
        QTest::newRow("past the level's reach (40,-30)")
            << scene(260, 270, 0, 0, 1.0) << scene(260, 270, 40, -30, 1.0) << 2;
        QTest::newRow("uniformly grey")
            << flat(260, 130, 128) << flat(260, 130, 90) << 1;
        QTest::newRow("one frame black")
            << scene(200, 150, 0, 0, 1.0) << flat(200, 150, 0) << 1;
    }

    // The offsets are equal at every level of the pyramid.
    void sameAsCpuAtEveryLevel()
    {
        QFETCH(QImage, reference);
        QFETCH(QImage, moving);
        QFETCH(int, levels);
        const Pair pair(reference, moving);
        // Levels run from 0 to levels inclusive, so a row with 2 checks three searches.
        for (int level = 0; level <= levels; ++level)
            QCOMPARE(pair.gpu(level), pair.cpu(level));
        QCOMPARE(gpuRunRecord().backend, QStringLiteral("emulated"));
        QVERIFY(!gpuRunRecord().fellBack);
    }

    // Detailed frames: the known shift is found, on both paths.
    void findsTheShift()
    {
        const Pair pair(scene(300, 200, 0, 0, 1.0), scene(300, 200, 5, -2, 0.8));
        // The moving frame's content is shifted by (+5, -2), so the offset that aligns it back is
        // (-5, 2).
        QCOMPARE(pair.gpu(2), QPoint(-5, 2));
    }

    // Rows come from one clean level-1 search: its call count per operation gives one row per
    // call, so if allocation were called 6 times the rows run from allocation 1 of 6 to 6 of 6.
    void failedCallGivesCpuAnswer_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("k");
        // This pair must match the one in failedCallGivesCpuAnswer, or the counted calls would not
        // be the calls that test makes.
        const Pair pair(scene(150, 140, 0, 0, 1.0), scene(150, 140, 2, 3, 0.9));
        struct Kind { EmulatedGpuRuntime::Operation operation; const char* name; };
        const Kind kinds[] = {{EmulatedGpuRuntime::Operation::Allocation, "allocation"},
                              {EmulatedGpuRuntime::Operation::Copy, "copy"},
                              {EmulatedGpuRuntime::Operation::TextureCreation, "texture"},
                              {EmulatedGpuRuntime::Operation::Launch, "launch"}};
        // Every call of a clean two-level search, failed in turn.
        emulated().resetCounters();
        pair.gpu(1);
        for (const Kind& kind : kinds) {
            const int calls = emulated().callCount(kind.operation);
            for (int k = 1; k <= calls; ++k)
                QTest::addRow("%s %d of %d", kind.name, k, calls) << int(kind.operation) << k;
        }
    }

    void failedCallGivesCpuAnswer()
    {
        QFETCH(int, operation);
        QFETCH(int, k);
        const Pair pair(scene(150, 140, 0, 0, 1.0), scene(150, 140, 2, 3, 0.9));
        // The CPU answer is taken before the failure is armed.
        const QPoint expected = pair.cpu(1);
        emulated().failNth(EmulatedGpuRuntime::Operation(operation), k);
        // The warning names the failed call and the CPU fallback; failOnWarning then rejects any
        // further warning, so a fallback may report itself only once.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^KorvoHDR GPU \\(emulated\\): \\w+( launch)? "
                                              "failed: .+; the alignment search runs on the CPU$")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QCOMPARE(pair.gpu(1), expected);
        QVERIFY(gpuRunRecord().fellBack);
        // The armed failure is cleared once the checks pass.
        emulated().failNth(EmulatedGpuRuntime::Operation(operation), 0);
    }

    // After a fallback the rest of the merge stays on the CPU without further
    // warnings, and the report says so.
    void mergeAfterFallback()
    {
        QList<QImage> bracket{scene(160, 130, 0, 0, 1.0), scene(160, 130, 1, 2, 0.7),
                              scene(160, 130, -2, 3, 1.2)};
        QImage cpu, gpu, fallback;
        QString error;
        MergeReport cpuReport, gpuReport, fallbackReport;
        // The fourth argument selects the GPU path; the reports confirm which backend actually
        // ran.
        QVERIFY(mergeExposures(bracket, cpu, error, false, true, &cpuReport));
        QVERIFY(mergeExposures(bracket, gpu, error, true, true, &gpuReport));
        QCOMPARE(gpuReport.offsets, cpuReport.offsets);
        QCOMPARE(gpuReport.backend, QStringLiteral("emulated"));
        QVERIFY(gpuReport.gpu);

        // The first texture creation fails; one warning naming cudaCreateTextureObject is
        // expected, and any later frame that warned again would fail the test.
        emulated().failNth(EmulatedGpuRuntime::Operation::TextureCreation, 1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cudaCreateTextureObject")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(mergeExposures(bracket, fallback, error, true, true, &fallbackReport));
        QCOMPARE(fallbackReport.offsets, cpuReport.offsets);
        QCOMPARE(fallbackReport.backend, QStringLiteral("cpu"));
        QVERIFY(!fallbackReport.gpu);
        // After a fallback the merged pixels must equal the CPU merge exactly, unlike
        // realBrackets, which allows one step.
        QCOMPARE(fallback, cpu);
    }

    void realBrackets_data()
    {
        QTest::addColumn<QString>("folder");
        // The small sets; the large ones take the emulated runtime too long for a test.
        const QStringList sets = realBracketSets();
        bool any = false;
        // Only these three sets are used; any of them missing on this machine is left out.
        for (const char* name : {"tree-street-450", "memorial-church", "oldhouse-merianos"}) {
            if (sets.contains(QLatin1String(name))) {
                QTest::newRow(name) << QString::fromLatin1(name);
                any = true;
            }
        }
        // Skipping in the data function skips every row of realBrackets.
        if (!any)
            QSKIP("none of the small real brackets is on this machine");
    }

    // Real photographs: the same offsets as the CPU, pixels within one step.
    void realBrackets()
    {
        QFETCH(QString, folder);
        QList<QImage> bracket;
        // Frames are converted to RGB32, the format the synthetic scenes use.
        for (const QImage& image : readRealBracket(folder))
            bracket.append(image.convertToFormat(QImage::Format_RGB32));
        if (bracket.size() < 2)
            QSKIP("no exposures in this folder");
        QImage cpu, gpu;
        QString error;
        MergeReport cpuReport, gpuReport;
        QVERIFY(mergeExposures(bracket, cpu, error, false, true, &cpuReport));
        QVERIFY(mergeExposures(bracket, gpu, error, true, true, &gpuReport));
        QCOMPARE(gpuReport.offsets, cpuReport.offsets);
        QVERIFY(gpuReport.gpu);
        // worst is the largest difference in any channel of any pixel; more than 1 fails with that
        // value shown.
        int worst = 0;
        for (int y = 0; y < cpu.height(); ++y)
            for (int x = 0; x < cpu.width(); ++x) {
                const QRgb a = cpu.pixel(x, y), b = gpu.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
    }
};

QTEST_GUILESS_MAIN(TestGpuSearch)
#include "tst_gpusearch.moc"
