// Nine exposures on the GPU path of the emulated runtime, with a device of
// 1 MiB: a bracket that fits is aligned and merged there to the CPU's very
// pixels; one whose nine exposures do not fit in device memory is merged on
// the CPU after one warning naming the failed allocation.

#include "KorvoHDRMerge.h"
#include "cli/bracket_generator.h"
#include "emulated_gpu_case.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

class TestGpuLongBrackets : public QObject
{
    Q_OBJECT

private slots:
    void init() { startEmulatedGpuCase(); }
    void cleanup() { checkNothingLeftOnDevice(); }

    void nineExposures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("failedCall"); // empty: the GPU did it all
        // Nine blocks of 512 x 48 bytes, a result block and the weight table.
        QTest::newRow("fits the device") << QSize(96, 48) << QString();
        // Nine blocks of 1536 x 240 bytes: 3.2 MiB.
        QTest::newRow("beyond the device") << QSize(320, 240) << QStringLiteral("cudaMallocPitch");
    }

    void nineExposures()
    {
        QFETCH(QSize, size);
        QFETCH(QString, failedCall);
        const SyntheticBracket bracket =
            generateBracket(BracketParameters::sized(size.width(), size.height(), 9, 3));
        QImage cpu;
        QString error;
        QVERIFY(KorvoHDRMerge::merge(bracket.exposures, KorvoHDRMergeOptions(false, true), cpu,
                                     error));

        if (!failedCall.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^KorvoHDR GPU \\(emulated\\): ")
                                                    + failedCall
                                                    + QStringLiteral(" failed: .+; the merge runs on the CPU$")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QImage gpu;
        KorvoHDRMergeReport report;
        QVERIFY(KorvoHDRMerge::merge(bracket.exposures, KorvoHDRMergeOptions(true, true), gpu,
                                     error, &report));
        QVERIFY(error.isEmpty());
        QCOMPARE(gpu, cpu);
        QCOMPARE(report.offsets().size(), 9);
        QCOMPARE(report.failedCall(), failedCall);
        QCOMPARE(report.backend(),
                 failedCall.isEmpty() ? QStringLiteral("emulated") : QStringLiteral("cpu"));
    }
};

QTEST_GUILESS_MAIN(TestGpuLongBrackets)
#include "tst_gpu_long_brackets.moc"
