// The GPU probe over emulated machines: which device it chooses, what it tells
// the user, and how it tells it.

#include "core/gpu/gpu_emulated.h"
#include "core/gpu/gpu_probe.h"

#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

namespace {

// The three texts are compared exactly, trailing newline included, with what the probe passes to
// its callback, so a change to the probe's wording must be copied here.
const QString kNoDriver = QStringLiteral(
    "You dont have a CUDA enabled GPU. If you do have one, please install NVIDIA driver.\n");
const QString kCountFailed = QStringLiteral(
    "cudaGetDeviceCount FAILED CUDA Driver and Runtime version may be mismatched.\n");
const QString kNoCudaDevice =
    QStringLiteral("There are no available device(s) that support CUDA.\n");

} // namespace

class TestGpuProbe : public QObject
{
    Q_OBJECT

private slots:
    // Each devices entry reads memory in MiB, a colon, then the compute capability, with entries
    // separated by commas; "none", "" and "-" describe a machine with no driver, no devices, or a
    // failing device count. The memory column is the byte count chosenGpuMemorySize gives, for
    // example 256 MiB is 256 × 1048576 = 268435456.
    void choosesDevice_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<int>("deviceCount");
        QTest::addColumn<bool>("capable");
        QTest::addColumn<int>("best");
        QTest::addColumn<int>("memory");

        // With set false the emulated machine gets its unset default, which the row name gives as
        // one 4 GiB device; its byte count does not fit an int, so the expected value is the clamp
        // 2147483647.
        QTest::newRow("unset: one 4 GiB device, clamped")
            << QString() << false << QStringList() << 1 << true << 0 << 2147483647;
        // Device 0 has more memory but capability 1.0, so device 1 is chosen and its 256 MiB,
        // 268435456 bytes, are reported.
        QTest::newRow("1.0 is never chosen") << "512:1.0,256:1.3" << true << QStringList() << 2
                                             << true << 1 << 268435456;
        // On equal memory the lower index must win, so a later device needs strictly more memory
        // to replace the best.
        QTest::newRow("equal memory keeps the first")
            << "1024:2.0,1024:2.0" << true << QStringList() << 2 << true << 0 << 1073741824;
        QTest::newRow("most memory wins") << "256:2.0,1024:7.5,512:8.6" << true << QStringList()
                                          << 3 << true << 1 << 1073741824;
        // 2047 MiB is 2047 × 1048576 = 2146435072 bytes, still below the int maximum, so it passes
        // unchanged.
        QTest::newRow("just under 2 GiB") << "2047:7.5" << true << QStringList() << 1 << true << 0
                                          << 2146435072;
        // 2048 MiB is 2147483648 bytes, one past the int maximum, so the result is clamped to
        // 2147483647.
        QTest::newRow("exactly 2 GiB clamped")
            << "2048:7.5" << true << QStringList() << 1 << true << 0 << 2147483647;
        // With no capable device bestDevice stays -1 and the memory size is 0.
        QTest::newRow("no driver") << "none" << true << QStringList{kNoDriver} << 0 << false << -1
                                   << 0;
        QTest::newRow("driver without devices") << "" << true << QStringList() << 0 << false << -1
                                                << 0;
        QTest::newRow("device count fails") << "-" << true << QStringList{kCountFailed} << 0
                                            << false << -1 << 0;
        // A missing device 0 warns with kNoCudaDevice and is passed over, yet still counts in
        // deviceCount.
        QTest::newRow("device 0 missing, device 1 chosen")
            << "0:9999.9999,256:2.0" << true << QStringList{kNoCudaDevice} << 2 << true << 1
            << 268435456;
        QTest::newRow("missing device 1 is skipped silently")
            << "256:2.0,8192:9999.9999" << true << QStringList() << 2 << true << 0 << 268435456;
        // A capability 1.0 device is counted in deviceCount but never makes the machine capable,
        // so bestDevice stays -1.
        QTest::newRow("only 1.0") << "4096:1.0" << true << QStringList() << 1 << false << -1 << 0;
    }

    // The probe receives a callback in place of a real warning, so every text it would show is
    // collected and compared in order and number; devices.size() must equal deviceCount.
    void choosesDevice()
    {
        QFETCH(QString, devices);
        QFETCH(bool, set);
        QFETCH(QStringList, warnings);
        QFETCH(int, deviceCount);
        QFETCH(bool, capable);
        QFETCH(int, best);
        QFETCH(int, memory);

        EmulatedGpuRuntime runtime(EmulatedMachine::fromDescription(devices, set));
        QStringList shown;
        const GpuProbeResult result =
            probeGpu(runtime, [&shown](const QString& text) { shown.append(text); });
        QCOMPARE(shown, warnings);
        QCOMPARE(result.deviceCount, deviceCount);
        QCOMPARE(result.devices.size(), deviceCount);
        QCOMPARE(result.cudaCapable, capable);
        QCOMPARE(result.bestDevice, best);
        QCOMPARE(chosenGpuMemorySize(result.cudaCapable, result.bestDevice, result.devices),
                 memory);
    }

    // With a QApplication on its own thread the text goes to a modal warning box.
    void warningBoxWithApplication()
    {
        QString title, text;
        QMessageBox::StandardButtons buttons;
        bool seen = false;
        // A zero-delay timer fires only once an event loop runs, which here is the modal loop of
        // the box, so the lambda sees the box while it is shown.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            seen = true;
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            // Clicking Ok ends the modal loop so showGpuProbeWarning returns; without it the test
            // would block forever.
            box->button(QMessageBox::Ok)->click();
        });
        showGpuProbeWarning(kNoDriver);
        QVERIFY(seen);
        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(text, kNoDriver);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // Off the GUI thread no widget may be made: the text goes to qWarning.
    void warningOffTheGuiThread()
    {
        // The expected message has to be registered before the worker starts, or the warning may
        // arrive first and count as unexpected.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kCountFailed));
        QThread* worker = QThread::create([] { showGpuProbeWarning(kCountFailed); });
        worker->start();
        // The 10 second wait turns a worker that blocks, for instance on a widget, into a failure
        // instead of a hang.
        QVERIFY(worker->wait(10000));
        delete worker;
    }
};

// QTEST_MAIN builds a QApplication, which warningBoxWithApplication needs for its modal box.
QTEST_MAIN(TestGpuProbe)
#include "tst_gpuprobe.moc"
