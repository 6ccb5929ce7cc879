// The probe's singleton in a program without a QApplication (a command line):
// the first getInstance probes once and writes its warnings with qWarning.

#include "KorvoHDRGpuInfo.h"

#include <QtTest/QtTest>

class TestGpuInfo : public QObject
{
    Q_OBJECT

private slots:
    // KORVOHDR_EMULATED_DEVICES = 0:9999.9999,512:1.0,3072:1.3 (see CMakeLists.txt).
    void firstCallProbes()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             "There are no available device(s) that support CUDA.\n");
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        KorvoHDRGpuInfo* info = KorvoHDRGpuInfo::getInstance();
        QVERIFY(info != nullptr);
        QVERIFY(info->isCudaCapable());
        QCOMPARE(info->maxMemoryGpu(), 2);
        QCOMPARE(info->gpuMemorySize(), 2147483647);
    }

    void laterCallsAnswerTheSame()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        KorvoHDRGpuInfo* info = KorvoHDRGpuInfo::getInstance();
        QCOMPARE(KorvoHDRGpuInfo::getInstance(), info);
        KorvoHDRGpuInfo copy(*info);
        QCOMPARE(copy.isCudaCapable(), true);
        QCOMPARE(copy.maxMemoryGpu(), 2);
        QCOMPARE(copy.gpuMemorySize(), 2147483647);
    }
};

QTEST_GUILESS_MAIN(TestGpuInfo)
#include "tst_gpuinfo.moc"
