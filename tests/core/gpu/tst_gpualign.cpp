// The GPU alignment on the emulated runtime gives the CPU's offsets for
// pyramids of every depth; a failed runtime call names itself and leaves
// nothing on the device, and the merge entry then gives the CPU's answer with
// one warning and a report that says so.

#include "KorvoHDRMerge.h"
#include "core/align/align_cpu.h"
#include "core/common/mtb_search.h"
#include "core/gpu/gpu_align.h"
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
    QRandomGenerator random(7);
    const int block = 5;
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
            const int v = qBound(0, int(levels[(sy / block) * cols + sx / block] * exposure), 255);
            row[x] = qRgb(v, v, v);
        }
    }
    return image;
}

QImage flat(int width, int height, int grey)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(grey, grey, grey));
    return image;
}

QVector<QPoint> cpuOffsets(const QList<QImage>& bracket)
{
    return estimateOffsetsCpu(bracket);
}

QVector<QPoint> gpuOffsets(const QList<QImage>& bracket)
{
    QVector<QPoint> offsets;
    const GpuFailure failure = estimateOffsetsGpu(bracket, offsets);
    if (failure.failed())
        qWarning("GPU alignment failed: %s", qPrintable(failure.call));
    return offsets;
}

// A pair whose search makes every kind of runtime call on two levels.
QList<QImage> failurePair()
{
    return {scene(150, 140, 0, 0, 1.0), scene(150, 140, 2, 3, 0.9)};
}

const char* const kOperationNames[] = {"allocation", "copy", "texture", "launch"};

} // namespace

class TestGpuAlign : public QObject
{
    Q_OBJECT

private slots:
    void init() { startEmulatedGpuCase(); }
    void cleanup() { checkNothingLeftOnDevice(); }

    void sameAsCpu_data()
    {
        QTest::addColumn<QList<QImage>>("bracket");
        QTest::addColumn<int>("levels");
        QTest::newRow("300x260 shift (-5,2), two levels")
            << QList<QImage>{scene(300, 260, 0, 0, 1.0), scene(300, 260, 5, -2, 0.8)} << 2;
        QTest::newRow("130x141 shift (3,3), one level")
            << QList<QImage>{scene(130, 141, 0, 0, 1.0), scene(130, 141, -3, -3, 1.3)} << 1;
        QTest::newRow("97x61 shift (1,-1), no pyramid")
            << QList<QImage>{scene(97, 61, 0, 0, 1.0), scene(97, 61, -1, 1, 0.9)} << 0;
        QTest::newRow("past the pyramid's reach (40,-30)")
            << QList<QImage>{scene(260, 270, 0, 0, 1.0), scene(260, 270, 40, -30, 1.0)} << 2;
        QTest::newRow("three exposures chained")
            << QList<QImage>{scene(200, 150, 0, 0, 1.0), scene(200, 150, 1, 2, 0.7),
                             scene(200, 150, -2, 3, 1.2)} << 1;
        QList<QImage> nine;
        for (int k = 0; k < 9; ++k)
            nine.append(scene(200, 150, k % 3 - 1, 2 - k % 4, 0.6 + 0.1 * k));
        QTest::newRow("nine exposures chained") << nine << 1;
        QTest::newRow("uniformly grey") << QList<QImage>{flat(260, 130, 128), flat(260, 130, 90)}
                                        << 1;
        // Identical pictures so small that every shift ties with no shift.
        const QImage tiny = scene(2, 2, 0, 0, 1.0);
        QTest::newRow("identical 2x2") << QList<QImage>{tiny, tiny, tiny} << 0;
        const QImage column = scene(1, 200, 0, 0, 1.0);
        QTest::newRow("identical 1x200") << QList<QImage>{column, column, column} << 0;
        const QImage row = scene(200, 1, 0, 0, 1.0);
        QTest::newRow("identical 200x1") << QList<QImage>{row, row, row} << 0;
        QTest::newRow("one frame black")
            << QList<QImage>{scene(200, 150, 0, 0, 1.0), flat(200, 150, 0)} << 1;
    }

    // The same offsets, with no failure, whatever the pyramid's depth.
    void sameAsCpu()
    {
        QFETCH(QList<QImage>, bracket);
        QFETCH(int, levels);
        QCOMPARE(alignmentLevels(bracket[0].width(), bracket[0].height()), levels);
        QVector<QPoint> offsets;
        QVERIFY(!estimateOffsetsGpu(bracket, offsets).failed());
        QCOMPARE(offsets, cpuOffsets(bracket));
    }

    // Detailed frames: the known shift is found.
    void findsTheShift()
    {
        const QList<QImage> bracket{scene(300, 260, 0, 0, 1.0), scene(300, 260, 5, -2, 0.8)};
        QCOMPARE(gpuOffsets(bracket), (QVector<QPoint>{{0, 0}, {-5, 2}}));
    }

    // The entry reports the emulated backend and the offsets.
    void reportOfTheEntry()
    {
        const QList<QImage> bracket{scene(200, 150, 0, 0, 1.0), scene(200, 150, 1, 2, 0.7)};
        QList<QPoint> offsets;
        QString error;
        KorvoHDRMergeReport report;
        QVERIFY(KorvoHDRMerge::estimateOffsets(bracket, true, offsets, error, &report));
        QCOMPARE(offsets, cpuOffsets(bracket));
        QCOMPARE(report.offsets(), offsets);
        QCOMPARE(report.backend(), QStringLiteral("emulated"));
        QVERIFY(!report.gpuFellBack());
        QVERIFY(report.failedCall().isEmpty());
    }

    void failedCall_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("k");
        // Every call of a clean two-level search, failed in turn.
        emulated().resetCounters();
        gpuOffsets(failurePair());
        for (int operation = 0; operation < 4; ++operation) {
            const int calls = emulated().callCount(EmulatedGpuRuntime::Operation(operation));
            for (int k = 1; k <= calls; ++k)
                QTest::addRow("%s %d of %d", kOperationNames[operation], k, calls) << operation << k;
        }
    }

    // The GPU step names the call that failed and leaves nothing behind; the
    // entry warns once and gives the CPU's offsets, and its report says so.
    void failedCall()
    {
        QFETCH(int, operation);
        QFETCH(int, k);
        const QList<QImage> bracket = failurePair();
        const auto kind = EmulatedGpuRuntime::Operation(operation);

        emulated().failNth(kind, k);
        QVector<QPoint> ignored;
        const GpuFailure failure = estimateOffsetsGpu(bracket, ignored);
        QVERIFY(failure.failed());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\w+( launch)?$")).match(failure.call).hasMatch(),
                 qPrintable(failure.call));
        QVERIFY(!failure.reason.isEmpty());
        checkNothingLeftOnDevice();

        emulated().failNth(kind, k);
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^KorvoHDR GPU \\(emulated\\): ")
                               + QRegularExpression::escape(failure.call)
                               + QStringLiteral(" failed: .+; the alignment search runs on the CPU$")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QList<QPoint> offsets;
        QString error;
        KorvoHDRMergeReport report;
        QVERIFY(KorvoHDRMerge::estimateOffsets(bracket, true, offsets, error, &report));
        QCOMPARE(offsets, cpuOffsets(bracket));
        QCOMPARE(report.offsets(), offsets);
        QVERIFY(report.gpuFellBack());
        QCOMPARE(report.failedCall(), failure.call);
        QCOMPARE(report.backend(), QStringLiteral("cpu"));
        emulated().failNth(kind, 0);
    }

    // After the alignment falls back, the combination runs on the CPU too,
    // without a second warning: the CPU's bits.
    void mergeAfterFallback()
    {
        const QList<QImage> bracket{scene(160, 130, 0, 0, 1.0), scene(160, 130, 1, 2, 0.7),
                                    scene(160, 130, -2, 3, 1.2)};
        QImage cpu, gpu, fallback;
        QString error;
        KorvoHDRMergeReport cpuReport, gpuReport, fallbackReport;
        QVERIFY(KorvoHDRMerge::merge(bracket, KorvoHDRMergeOptions(false, true), cpu, error,
                                     &cpuReport));
        QVERIFY(KorvoHDRMerge::merge(bracket, KorvoHDRMergeOptions(true, true), gpu, error,
                                     &gpuReport));
        QCOMPARE(gpuReport.offsets(), cpuReport.offsets());
        QCOMPARE(gpuReport.backend(), QStringLiteral("emulated"));
        QVERIFY(!gpuReport.gpuFellBack());

        emulated().failNth(EmulatedGpuRuntime::Operation::TextureCreation, 1);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("cudaCreateTextureObject failed")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(KorvoHDRMerge::merge(bracket, KorvoHDRMergeOptions(true, true), fallback, error,
                                     &fallbackReport));
        QCOMPARE(fallbackReport.offsets(), cpuReport.offsets());
        QCOMPARE(fallbackReport.backend(), QStringLiteral("cpu"));
        QVERIFY(fallbackReport.gpuFellBack());
        QCOMPARE(fallbackReport.failedCall(), QStringLiteral("cudaCreateTextureObject"));
        QCOMPARE(fallback, cpu);
        QVERIFY(error.isEmpty());
    }

    void realBrackets_data()
    {
        QTest::addColumn<QString>("folder");
        // The small sets; the large ones take the emulated runtime too long for a test.
        const QStringList sets = realBracketSets();
        bool any = false;
        for (const char* name : {"tree-street-450", "memorial-church", "oldhouse-merianos"}) {
            if (sets.contains(QLatin1String(name))) {
                QTest::newRow(name) << QString::fromLatin1(name);
                any = true;
            }
        }
        if (!any)
            QSKIP("none of the small real brackets is on this machine");
    }

    // Real photographs: the same offsets and pixels as the CPU.
    void realBrackets()
    {
        QFETCH(QString, folder);
        QList<QImage> bracket;
        for (const QImage& image : readRealBracket(folder))
            bracket.append(image.convertToFormat(QImage::Format_RGB32));
        if (bracket.size() < 2)
            QSKIP("no exposures in this folder");
        QImage cpu, gpu;
        QString error;
        KorvoHDRMergeReport cpuReport, gpuReport;
        QVERIFY(KorvoHDRMerge::merge(bracket, KorvoHDRMergeOptions(false, true), cpu, error,
                                     &cpuReport));
        QVERIFY(KorvoHDRMerge::merge(bracket, KorvoHDRMergeOptions(true, true), gpu, error,
                                     &gpuReport));
        QCOMPARE(gpuReport.offsets(), cpuReport.offsets());
        QCOMPARE(gpuReport.backend(), QStringLiteral("emulated"));
        QCOMPARE(gpu, cpu);
    }
};

QTEST_GUILESS_MAIN(TestGpuAlign)
#include "tst_gpualign.moc"
