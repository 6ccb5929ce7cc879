// The GPU combination on the emulated runtime: the CPU's very pixels, also
// for exposures read at offsets; a failed runtime call names
// itself and leaves nothing on the device, and the merge entry then gives the
// CPU's exact result with one warning and a report that says so.

#include "KorvoHDRMerge.h"
#include "core/gpu/gpu_combine.h"
#include "core/merge/hdr_combine_cpu.h"
#include "emulated_gpu_case.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <cstdlib>
#include <thread>

namespace {

// Fills every pixel with a raw random 32-bit value, so the alpha byte is random too; the scanLine
// cast assumes a format of 32 bits per pixel, as both formats used here are.
QImage noiseImage(int width, int height, quint32 seed, QImage::Format format)
{
    QRandomGenerator random(seed);
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random.generate();
    }
    // Plain colours that hit the clamp and the exact means.
    const QRgb corners[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0x00FF0000u};
    // Overwrites up to the first four pixels in row order, so a 37x13 image gets (0,0) to (3,0),
    // while a 1x1 image gets only corners[seed % 4]. Adding the seed rotates which colour lands
    // first, so exposures of one bracket disagree at those pixels.
    for (int i = 0; i < 4 && i < width * height; ++i)
        image.setPixel(i % width, i / width, corners[(i + int(seed)) % 4]);
    return image;
}

// Reference result on the CPU, sized from the first exposure, so the list must not be empty; empty
// offsets mean no shift for any exposure.
QImage cpuMean(const QList<QImage>& exposures, const QVector<QPoint>& offsets = {})
{
    QImage result(exposures[0].size(), QImage::Format_RGB32);
    combineExposuresCpu(exposures, offsets, result);
    return result;
}

// The GPU's mean; a null image when the GPU step failed.
QImage gpuMean(const QList<QImage>& exposures, const QVector<QPoint>& offsets = {})
{
    // The fill gives every pixel an alpha of 0x12 rather than 255, so any pixel the GPU step
    // leaves unwritten makes the comparison with the CPU result fail.
    QImage result(exposures[0].size(), QImage::Format_RGB32);
    result.fill(0x12345678u);
    // Callers check for the null image, so a failed GPU step shows up as a failed QVERIFY, not as
    // a false pixel mismatch.
    if (combineExposuresGpu(exposures, offsets, result).failed())
        return QImage();
    return result;
}

// Seeds are 17k + width + height, so a 45x11 bracket of three uses 56, 73 and 90. Even k gives
// RGB32 and odd k gives ARGB32, so each bracket with two or more exposures mixes both formats.
QList<QImage> noiseBracket(int width, int height, int n)
{
    QList<QImage> images;
    for (int k = 0; k < n; ++k)
        images.append(noiseImage(width, height, quint32(17 * k + width + height),
                                 k % 2 ? QImage::Format_ARGB32 : QImage::Format_RGB32));
    return images;
}

// A false return and a non-empty error both give a null image, so a comparison with the CPU result
// catches either.
QImage mergeThroughEntry(const QList<QImage>& bracket, bool useGpu, KorvoHDRMergeReport* report)
{
    QImage result;
    QString error;
    if (!KorvoHDRMerge::merge(bracket, KorvoHDRMergeOptions(useGpu, false), result, error, report)
        || !error.isEmpty())
        return QImage();
    return result;
}

} // namespace

// Each case runs between init and cleanup, so call counts start at zero and a case that leaves any
// device allocation, host allocation or texture fails.
class TestGpuMerge : public QObject
{
    Q_OBJECT

private slots:
    void init() { startEmulatedGpuCase(); }
    void cleanup() { checkNothingLeftOnDevice(); }

    void agreesWithCpu_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("n");
        // Each size runs with 2 to 9 exposures, giving 40 rows. The 1x1 size leaves room for only
        // one fixed colour.
        const QSize sizes[] = {{1, 1}, {37, 13}, {64, 8}, {33, 5}, {129, 67}};
        for (const QSize& size : sizes)
            for (int n = 2; n <= 9; ++n)
                QTest::addRow("%dx%d n=%d", size.width(), size.height(), n)
                    << size.width() << size.height() << n;
    }

    // The CPU's bits (alpha 255), every pixel written also where the last
    // block reaches past the image.
    void agreesWithCpu()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, n);
        const QList<QImage> bracket = noiseBracket(width, height, n);
        const QImage gpu = gpuMean(bracket);
        QVERIFY(!gpu.isNull());
        QCOMPARE(gpu, cpuMean(bracket));
    }

    void agreesWithCpuAtOffsets_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QVector<QPoint>>("offsets");
        // The large set moves exposures wholly off the picture: (0,300) is below every height
        // tested, and (-129,3) shifts a 129-wide frame right out of view.
        const QVector<QPoint> small{{0, 0}, {1, -1}, {-3, 2}, {2, 5}, {-1, 0}};
        const QVector<QPoint> large{{0, 0}, {40, 0}, {-5, -20}, {0, 300}, {-129, 3}};
        for (const QSize& size : {QSize(37, 13), QSize(129, 67), QSize(1, 1)}) {
            QTest::addRow("%dx%d small", size.width(), size.height()) << size << small;
            QTest::addRow("%dx%d large", size.width(), size.height()) << size << large;
        }
    }

    // Exposures uploaded where their offsets put them: the CPU's mean of the
    // same reading, uncovered parts black.
    void agreesWithCpuAtOffsets()
    {
        QFETCH(QSize, size);
        QFETCH(QVector<QPoint>, offsets);
        const QList<QImage> bracket = noiseBracket(size.width(), size.height(), 5);
        const QImage gpu = gpuMean(bracket, offsets);
        QVERIFY(!gpu.isNull());
        QCOMPARE(gpu, cpuMean(bracket, offsets));
    }

    void knownMeans_data()
    {
        QTest::addColumn<QList<uint>>("pixels");
        QTest::addColumn<uint>("expected");
        QTest::newRow("identical mid-grey") << QList<uint>{0xFF808080u, 0xFF808080u, 0xFF808080u}
                                            << 0xFF808080u;
        // Black and white give 0x7F (127), not 128; grey and white give 0xB7 (183), not the plain
        // mean 191.5, so these rows pin down the kernel's weighting and rounding.
        QTest::newRow("black and white") << QList<uint>{0xFF000000u, 0xFFFFFFFFu} << 0xFF7F7F7Fu;
        QTest::newRow("grey leans") << QList<uint>{0xFF808080u, 0xFFFFFFFFu} << 0xFFB7B7B7u;
        QTest::newRow("white stays white")
            << QList<uint>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}
            << 0xFFFFFFFFu;
    }

    void knownMeans()
    {
        QFETCH(QList<uint>, pixels);
        QFETCH(uint, expected);
        QList<QImage> images;
        for (uint p : pixels) {
            // The probe reads (2,1), the last pixel of the 3x2 image.
            QImage image(3, 2, QImage::Format_RGB32);
            image.fill(p);
            images.append(image);
        }
        const QImage gpu = gpuMean(images);
        QVERIFY(!gpu.isNull());
        QCOMPARE(gpu.pixel(2, 1), QRgb(expected));
    }

    // The table below fails each of these calls in turn.
    void cleanRunMakesTheseCalls()
    {
        // For three exposures and no offsets: 3 allocations, 5 copies (table upload, 3 uploads, 1
        // copy back), 1 launch and no texture objects.
        QVERIFY(!gpuMean(noiseBracket(45, 11, 3)).isNull());
        QCOMPARE(emulated().callCount(EmulatedGpuRuntime::Operation::Allocation), 3);
        QCOMPARE(emulated().callCount(EmulatedGpuRuntime::Operation::Copy), 5);
        QCOMPARE(emulated().callCount(EmulatedGpuRuntime::Operation::Launch), 1);
        QCOMPARE(emulated().callCount(EmulatedGpuRuntime::Operation::TextureCreation), 0);
        // A moved exposure's block is cleared first; one moved past the
        // picture is only cleared.
        emulated().resetCounters();
        QVERIFY(!gpuMean(noiseBracket(45, 11, 3), {{0, 0}, {2, -1}, {0, 11}}).isNull());
        // Table upload 1, the unmoved first exposure 1, the second cleared then uploaded 2, the
        // third at (0,11) is past an 11-high picture so only cleared 1, and the copy back 1.
        QCOMPARE(emulated().callCount(EmulatedGpuRuntime::Operation::Copy), 1 + 1 + 2 + 1 + 1);
    }

    void failedCallFallsBack_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("k");
        QTest::addColumn<QString>("call");
        // A clean run of a 3-exposure merge makes: 3 allocations (exposures,
        // result, weight table), the table's upload, 3 uploads and 1 copy
        // back, 1 launch.
        QTest::newRow("input allocation") << int(EmulatedGpuRuntime::Operation::Allocation) << 1
                                          << "cudaMallocPitch";
        QTest::newRow("output allocation") << int(EmulatedGpuRuntime::Operation::Allocation) << 2
                                           << "cudaMalloc";
        QTest::newRow("table allocation") << int(EmulatedGpuRuntime::Operation::Allocation) << 3
                                          << "cudaMalloc";
        QTest::newRow("table upload") << int(EmulatedGpuRuntime::Operation::Copy) << 1
                                      << "cudaMemcpy";
        // Copies 2 to 5 are the three exposure uploads and the copy back, all cudaMemcpy2D.
        for (int k = 2; k <= 5; ++k)
            QTest::addRow("copy %d", k) << int(EmulatedGpuRuntime::Operation::Copy) << k
                                        << "cudaMemcpy2D";
        QTest::newRow("launch") << int(EmulatedGpuRuntime::Operation::Launch) << 1
                                << "simpleHDRKerneluchar launch";
    }

    // The GPU step names the call; through the entry: the CPU's exact result,
    // one warning naming the call and the runtime's text, and a report that
    // says so.
    void failedCallFallsBack()
    {
        QFETCH(int, operation);
        QFETCH(int, k);
        QFETCH(QString, call);
        const QList<QImage> bracket = noiseBracket(45, 11, 3);
        const auto kind = EmulatedGpuRuntime::Operation(operation);
        // Arms a failure of the k-th call of this kind for the direct GPU call below.
        emulated().failNth(kind, k);
        QImage gpu(45, 11, QImage::Format_RGB32);
        const GpuFailure failure = combineExposuresGpu(bracket, {}, gpu);
        QCOMPARE(failure.call, call);
        QVERIFY(!failure.reason.isEmpty());
        // Checked here as well as in cleanup, so anything the failed GPU step leaves behind is
        // seen before the entry's own run.
        checkNothingLeftOnDevice();

        // Armed again so the run through the entry fails at the same call.
        emulated().failNth(kind, k);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^KorvoHDR GPU \\(emulated\\): ")
                                                + QRegularExpression::escape(call)
                                                + QStringLiteral(" failed: .+; the merge runs on the CPU$")));
        // With the ignoreMessage above, exactly one warning is allowed: the expected one is
        // swallowed, and any other fails the case.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        KorvoHDRMergeReport report;
        const QImage merged = mergeThroughEntry(bracket, true, &report);
        QCOMPARE(merged, cpuMean(bracket));
        QVERIFY(report.gpuFellBack());
        QCOMPARE(report.failedCall(), call);
        QCOMPARE(report.backend(), QStringLiteral("cpu"));
        // The report still holds one (0,0) offset per exposure after the fallback.
        QCOMPARE(report.offsets(), (QList<QPoint>{{0, 0}, {0, 0}, {0, 0}}));
        // Passes 0, so no failure stays armed for the next row.
        emulated().failNth(kind, 0);
    }

    // The 16-bit kernel, which no path of the library launches: the plain mean.
    void ushortKernelMeans()
    {
        EmulatedGpuRuntime& runtime = emulated();
        const int width = 3, height = 2, n = 3;
        void* src = nullptr;
        void* dst = nullptr;
        std::size_t pitch = 0;
        // Each row holds width pixels of four 16-bit channels (width * 8 bytes), and the n
        // exposures are stacked as height * n rows under one pitch.
        QCOMPARE(runtime.mallocPitch(&src, &pitch, width * 8, height * n), GpuSuccess);
        QCOMPARE(runtime.mallocDevice(&dst, pitch * height), GpuSuccess);
        // 3 * 4 * 2 * 3 = 72 values: four channels per pixel, six pixels, three exposures, packed
        // with no padding.
        QVector<quint16> host(width * 4 * height * n);
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < width * height; ++i) {
                quint16* p = host.data() + (k * width * height + i) * 4;
                p[0] = quint16(1000 * (k + 1)); // 1000, 2000, 3000: mean 2000
                p[1] = 65535;
                p[2] = quint16(k == 0 ? 1 : 0); // mean 1/3: at most 0.5 gives 0
                p[3] = 7;
            }
        // The host rows are packed at width * 8 bytes and land on device rows spaced by pitch.
        QCOMPARE(runtime.memcpy2D(src, pitch, host.constData(), width * 8, width * 8, height * n,
                                  GpuCopyKind::HostToDevice),
                 GpuSuccess);
        GpuDim3 grid, block;
        block.x = 32;
        block.y = 4;
        QCOMPARE(runtime.launchSimpleHDRKernelushort(grid, block, dst, src, width, height,
                                                     int(pitch), n),
                 GpuSuccess);
        QVector<quint16> out(width * 4 * height);
        QCOMPARE(runtime.memcpy2D(out.data(), width * 8, dst, pitch, width * 8, height,
                                  GpuCopyKind::DeviceToHost),
                 GpuSuccess);
        for (int i = 0; i < width * height; ++i)
            QCOMPARE(QVector<quint16>(out.mid(i * 4, 4)), (QVector<quint16>{2000, 65535, 0, 65535}));
        // Both blocks are freed, so cleanup finds no live allocation.
        QCOMPARE(runtime.freeDevice(dst), GpuSuccess);
        QCOMPARE(runtime.freeDevice(src), GpuSuccess);
    }

    // Texture objects belong to one call, so GPU merges may run side by side.
    void concurrentMerges()
    {
        const QList<QImage> first = noiseBracket(70, 50, 3);
        const QList<QImage> second = noiseBracket(51, 33, 4);
        QImage expectedFirst, expectedSecond;
        QString error;
        // The expected images come from the CPU path before either thread starts.
        QVERIFY(KorvoHDRMerge::merge(first, KorvoHDRMergeOptions(false, true), expectedFirst, error));
        QVERIFY(KorvoHDRMerge::merge(second, KorvoHDRMergeOptions(false, true), expectedSecond,
                                     error));
        bool okFirst = true, okSecond = true;
        // Each thread gets its own result flag, so the threads share no written state. The &&
        // chain stops calling merge after the first failure, so the flag keeps that failure.
        auto run = [](const QList<QImage>* bracket, const QImage* expected, bool* ok) {
            for (int i = 0; i < 10; ++i) {
                QImage result;
                QString message;
                KorvoHDRMergeReport report;
                *ok = *ok
                      && KorvoHDRMerge::merge(*bracket, KorvoHDRMergeOptions(true, true), result,
                                              message, &report)
                      && report.backend() == QLatin1String("emulated") && result == *expected;
            }
        };
        // Ten merges per thread on two brackets of different sizes and exposure counts overlap in
        // time, and every run must report the emulated backend and match the CPU pixels.
        std::thread a(run, &first, &expectedFirst, &okFirst);
        std::thread b(run, &second, &expectedSecond, &okSecond);
        // Both joins come before the flags are read, so each thread's writes are done.
        a.join();
        b.join();
        QVERIFY(okFirst);
        QVERIFY(okSecond);
    }

    // What the merge reports: the emulated backend when it ran, the CPU after a
    // fallback, and the CPU's pixels in that case.
    void mergeReportsBackend()
    {
        const QList<QImage> bracket = noiseBracket(40, 30, 3);
        // One report is reused across three merges; each check reads the values left by the merge
        // just before it.
        KorvoHDRMergeReport report;
        const QImage cpuResult = mergeThroughEntry(bracket, false, &report);
        QCOMPARE(report.backend(), QStringLiteral("cpu"));
        QVERIFY(!report.gpuFellBack());

        const QImage gpuResult = mergeThroughEntry(bracket, true, &report);
        QCOMPARE(report.backend(), QStringLiteral("emulated"));
        QVERIFY(!report.gpuFellBack());
        QCOMPARE(report.offsets(), (QList<QPoint>{{0, 0}, {0, 0}, {0, 0}}));
        QCOMPARE(gpuResult, cpuResult);

        // Fails the first kernel launch, so the next merge falls back after its uploads are done.
        emulated().failNth(EmulatedGpuRuntime::Operation::Launch, 1);
        // Only a warning containing "failed" is expected; no failOnWarning is set in this case.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed")));
        const QImage fallbackResult = mergeThroughEntry(bracket, true, &report);
        QCOMPARE(report.backend(), QStringLiteral("cpu"));
        QVERIFY(report.gpuFellBack());
        QCOMPARE(fallbackResult, cpuResult);
    }
};

QTEST_GUILESS_MAIN(TestGpuMerge)
#include "tst_gpumerge.moc"
