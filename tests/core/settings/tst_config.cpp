// The settings store over "./settings/hdrconfig.ini" in a temporary working
// directory, with a usable (emulated) GPU.

#include "KorvoHDRConfig.h"
#include "settings_sandbox.h"

#include <QtTest/QtTest>

#include <memory>

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_sandbox = std::make_unique<SettingsSandbox>();
        QVERIFY(m_sandbox->isValid());
        QVERIFY(SettingsSandbox::defaultsFile().startsWith(m_sandbox->path()));
    }

    void init() { m_sandbox->clear(); }

    void cleanupTestCase() { m_sandbox.reset(); }

    void firstRunWritesDefaultsOnce()
    {
        KorvoHDRConfig::initSettings();
        QCOMPARE(KorvoHDRConfig::language(), QStringLiteral("en"));
        QVERIFY(KorvoHDRConfig::align());
        QVERIFY(KorvoHDRConfig::useCuda());
        QCOMPARE(QSettings().value(QStringLiteral("ConfigInitialization")).toString(),
                 QStringLiteral("true"));

        KorvoHDRConfig::setAlign(false);
        KorvoHDRConfig::initSettings();
        QVERIFY(!KorvoHDRConfig::align());

        // The marker lives apart from the file: removing the file is not a first run,
        // clearing the user's defaults is.
        QFile::remove(QStringLiteral("settings/hdrconfig.ini"));
        KorvoHDRConfig::initSettings();
        QVERIFY(SettingsSandbox::fileText().isNull());
        QSettings().clear();
        KorvoHDRConfig::initSettings();
        QVERIFY(KorvoHDRConfig::align());
    }

    void flagsNeedExactTrue_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("True") << "True" << false;
        QTest::newRow("TRUE") << "TRUE" << false;
        QTest::newRow("1") << "1" << false;
        QTest::newRow("yes") << "yes" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("missing") << QString() << false;
    }

    void flagsNeedExactTrue()
    {
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        if (!stored.isNull())
            SettingsSandbox::writeFileText(QStringLiteral("[General]\nalign=%1\ncuda=%1\n").arg(stored));
        QCOMPARE(KorvoHDRConfig::align(), expected);
        QCOMPARE(KorvoHDRConfig::useCuda(), expected);
    }

    void settersWriteText()
    {
        KorvoHDRConfig::setAlign(true);
        KorvoHDRConfig::setUseCuda(false);
        KorvoHDRConfig::setAlignment(false);
        const QString text = SettingsSandbox::fileText();
        QVERIFY2(text.contains(QStringLiteral("align=true")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("cuda=false")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("alignmnet=false")), qPrintable(text));
        // "alignmnet" is a key of its own: align() reads "align" only.
        KorvoHDRConfig::setAlignment(true);
        KorvoHDRConfig::setAlign(false);
        QVERIFY(!KorvoHDRConfig::align());
        KorvoHDRConfig::setUseCuda(true);
        QVERIFY(KorvoHDRConfig::useCuda());
    }

    void setLanguage_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("code") << "en" << "en";
        QTest::newRow("name") << "English" << "en";
        QTest::newRow("name in lower case") << "english" << "xx";
        QTest::newRow("unknown code") << "fr" << "xx";
        QTest::newRow("code in upper case") << "EN" << "xx";
        QTest::newRow("empty") << "" << "xx";
    }

    void setLanguage()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        SettingsSandbox::writeFileText(QStringLiteral("[General]\nlanguage=xx\n"));
        KorvoHDRConfig::setLanguage(given);
        QCOMPARE(KorvoHDRConfig::language(), stored);
    }

    void languageIsStoredText()
    {
        QCOMPARE(KorvoHDRConfig::language(), QString());
        QVERIFY(SettingsSandbox::fileText().isNull());
        SettingsSandbox::writeFileText(QStringLiteral("[General]\nlanguage=de\n"));
        QCOMPARE(KorvoHDRConfig::language(), QStringLiteral("de"));
    }

    void languageLists()
    {
        QCOMPARE(KorvoHDRConfig::languageList(KorvoHDRConfig::LanguageCode),
                 QStringList{QStringLiteral("en")});
        QCOMPARE(KorvoHDRConfig::languageList(KorvoHDRConfig::LanguageName),
                 QStringList{QStringLiteral("English")});
        QCOMPARE(KorvoHDRConfig::languageList(KorvoHDRConfig::Language(7)),
                 QStringList{QStringLiteral("English")});
    }

    void writeCreatesTheFolder()
    {
        QVERIFY(!QDir(QStringLiteral("settings")).exists());
        KorvoHDRConfig::setAlign(true);
        QVERIFY(QFile::exists(QStringLiteral("settings/hdrconfig.ini")));
        QVERIFY(KorvoHDRConfig::align());
    }

private:
    std::unique_ptr<SettingsSandbox> m_sandbox;
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
