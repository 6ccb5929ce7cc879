// The GPU setting on a machine without the driver: off whatever the file says,
// and still written.

#include "KorvoHDRConfig.h"
#include "settings_sandbox.h"

#include <QtTest/QtTest>

class TestConfigWithoutGpu : public QObject
{
    Q_OBJECT

private slots:
    void useCudaIsOffWithoutDevice()
    {
        SettingsSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.clear();
        KorvoHDRConfig::setUseCuda(true);
        QVERIFY(SettingsSandbox::fileText().contains(QStringLiteral("cuda=true")));
        QTest::ignoreMessage(QtWarningMsg, "You dont have a CUDA enabled GPU. If you do have "
                                           "one, please install NVIDIA driver.\n");
        QVERIFY(!KorvoHDRConfig::useCuda());
        QVERIFY(!KorvoHDRConfig::useCuda()); // the probe ran once: no second warning
    }
};

QTEST_GUILESS_MAIN(TestConfigWithoutGpu)
#include "tst_config_nogpu.moc"
