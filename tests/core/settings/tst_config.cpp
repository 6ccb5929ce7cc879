// The settings store over "./settings/hdrconfig.ini" in a temporary working
// directory, with a usable (emulated) GPU.

#include "KorvoHDRConfig.h"
#include "settings_sandbox.h"

#include <QtTest/QtTest>

#include <memory>

// The cases share one sandbox, and init() clears it before every case and every data row. Each
// case therefore starts with no "./settings" folder and no first-run marker in the redirected
// defaults.
class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    // The sandbox must exist before any settings call, because its constructor sets the names and
    // paths that QSettings() resolves and moves the working directory. The second check confirms
    // that the default settings file lies inside the temporary directory.
    void initTestCase()
    {
        m_sandbox = std::make_unique<SettingsSandbox>();
        QVERIFY(m_sandbox->isValid());
        QVERIFY(SettingsSandbox::defaultsFile().startsWith(m_sandbox->path()));
    }

    void init() { m_sandbox->clear(); }

    // The sandbox's destructor restores the old working directory before its QTemporaryDir member
    // removes the folder.
    void cleanupTestCase() { m_sandbox.reset(); }

    void firstRunWritesDefaultsOnce()
    {
        // The first call after a clear writes the defaults and stores the marker as the text
        // "true".
        KorvoHDRConfig::initSettings();
        QCOMPARE(KorvoHDRConfig::language(), QStringLiteral("en"));
        QVERIFY(KorvoHDRConfig::align());
        QVERIFY(KorvoHDRConfig::useCuda());
        QCOMPARE(QSettings().value(QStringLiteral("ConfigInitialization")).toString(),
                 QStringLiteral("true"));

        KorvoHDRConfig::setAlign(false);
        // The marker is set now, so this call leaves the changed value alone.
        KorvoHDRConfig::initSettings();
        QVERIFY(!KorvoHDRConfig::align());

        // The marker lives apart from the file: removing the file is not a first run,
        // clearing the user's defaults is.
        QFile::remove(QStringLiteral("settings/hdrconfig.ini"));
        KorvoHDRConfig::initSettings();
        // The marker is still set, so initSettings writes nothing and the file stays absent.
        QVERIFY(SettingsSandbox::fileText().isNull());
        QSettings().clear();
        KorvoHDRConfig::initSettings();
        // Clearing the defaults removed the marker, so defaults are written again and align is
        // back on.
        QVERIFY(KorvoHDRConfig::align());
    }

    void flagsNeedExactTrue_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("expected");
        // Only the exact lower-case text "true" reads as on. Other spellings, "1", "yes", an empty
        // value and a missing key all read as off.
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
        // A null row writes no file, and the clear in init() left none, so both keys are missing.
        // Otherwise %1 fills both keys with the same text.
        if (!stored.isNull())
            SettingsSandbox::writeFileText(QStringLiteral("[General]\nalign=%1\ncuda=%1\n").arg(stored));
        QCOMPARE(KorvoHDRConfig::align(), expected);
        QCOMPARE(KorvoHDRConfig::useCuda(), expected);
    }

    void settersWriteText()
    {
        // The setters store the plain text "true" or "false". The GPU flag is stored under the key
        // "cuda".
        KorvoHDRConfig::setAlign(true);
        KorvoHDRConfig::setUseCuda(false);
        KorvoHDRConfig::setAlignment(false);
        const QString text = SettingsSandbox::fileText();
        // On failure, QVERIFY2 prints the whole file.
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

    // A save changes its own line only: comments, other sections, line endings
    // and values the store cannot read stay as they were.
    void saveKeepsTheRestOfTheFile_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // A null "before" means no file exists. "after" is the whole expected text, compared
        // exactly.
        QTest::newRow("no file") << QString() << "[General]\nalign=true\n";
        QTest::newRow("value replaced") << "[General]\nalign=false\n" << "[General]\nalign=true\n";
        // The new key goes after the last key of General, before the blank line that precedes
        // [Other], not at the end of the file.
        QTest::newRow("added after the section's last key")
            << "; mine\n[General]\nlanguage=en\n\n[Other]\nx=@Variant(\\0\\0\\0\\x0b7f\\0\\0\\0\\x18)\n"
            << "; mine\n[General]\nlanguage=en\nalign=true\n\n[Other]\nx=@Variant(\\0\\0\\0\\x0b7f\\0\\0\\0\\x18)\n";
        // Keys above the first header count as General, so align follows cuda and comes before
        // [Tools].
        QTest::newRow("keys above any header") << "cuda=true\n[Tools]\na=1\n" << "cuda=true\nalign=true\n[Tools]\na=1\n";
        // Without a General section, a new one is put at the top, then a blank line, then the old
        // text.
        QTest::newRow("no general section") << "[Tools]\na=1\n" << "[General]\nalign=true\n\n[Tools]\na=1\n";
        // Only General's key counts. The empty General section gets the key right after its
        // header.
        QTest::newRow("the same key in another section")
            << "[Other]\nalign=false\n[General]\n" << "[Other]\nalign=false\n[General]\nalign=true\n";
        // Section names match in any case, every copy is replaced, and "no" is replaced like any
        // other value.
        QTest::newRow("every copy of the key") << "[General]\nalign=false\n[general]\nalign=no\n"
                                              << "[General]\nalign=true\n[general]\nalign=true\n";
        // A trailing backslash carries the value onto the next line, so both lines are replaced as
        // one value and x=1 is kept.
        QTest::newRow("continued value") << "[General]\nalign=fa\\\nlse\nx=1\n" << "[General]\nalign=true\nx=1\n";
        // CRLF endings are kept, and the added line uses CRLF as well.
        QTest::newRow("CRLF") << "[General]\r\ncuda=true\r\n" << "[General]\r\ncuda=true\r\nalign=true\r\n";
        // A line break is added before the new line, and the new line ends with "\n".
        QTest::newRow("no final line break") << "[General]\ncuda=true" << "[General]\ncuda=true\nalign=true\n";
        // The bracketed lines here are not taken as a General header, so a new section goes on top
        // and the rest of the text is kept.
        QTest::newRow("damaged section names")
            << "[ign=T[General]\nlanguage=\"English\xc3\"\n[othe=1\nkey\\w\xff=@Variant(\\0\\0\\0\\x0b7f\\0\\0\\0\\x18)\n"
            << "[General]\nalign=true\n\n[ign=T[General]\nlanguage=\"English\xc3\"\n[othe=1\nkey\\w\xff=@Variant(\\0\\0\\0\\x0b7f\\0\\0\\0\\x18)\n";
    }

    void saveKeepsTheRestOfTheFile()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        if (!before.isNull())
            SettingsSandbox::writeFileText(before);
        KorvoHDRConfig::setAlign(true);
        QCOMPARE(SettingsSandbox::fileText(), after);
        QVERIFY(KorvoHDRConfig::align());
        // The save leaves no second file in the folder, hidden files included.
        QVERIFY(QDir(QStringLiteral("settings")).entryList(QDir::Files | QDir::Hidden)
                == QStringList{QStringLiteral("hdrconfig.ini")});
    }

    // Reading one key never turns the section's other values into objects: a
    // damaged serialised one claims gigabytes. Values stored as objects read
    // as missing.
    void readingSkipsStoredObjects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("align");
        QTest::addColumn<QString>("language");
        // A stored-object value shared by the rows, which place it beside the keys read, in them,
        // or in another section.
        const QString huge = QStringLiteral("@Variant(\\0\\0\\0\\x0b\\0\\x7f\\xff\\xff\\0)");
        QTest::newRow("beside an object") << "[General]\nalign=true\nx=" + huge + "\nlanguage=de\n" << true << "de";
        // A quoted value followed by a "; quoted" comment reads as de, and an escape in another
        // key does not disturb the read.
        QTest::newRow("beside escapes") << "[General]\nlanguage=\"de\" ; quoted\nx=a\\tb\nalign=true\n" << true << "de";
        QTest::newRow("keys stored as objects") << "[General]\nalign=" + huge + "\nlanguage=@ByteArray(de)\n" << false << "";
        // language is missing from General here, so it reads as empty.
        QTest::newRow("object elsewhere") << "[General]\nalign=true\n[Other]\nx=" + huge + "\n" << true << "";
    }

    void readingSkipsStoredObjects()
    {
        QFETCH(QString, text);
        QFETCH(bool, align);
        QFETCH(QString, language);
        // The helper gives each write a new modification time, so the store reads this text and
        // not an older copy.
        SettingsSandbox::writeFileText(text);
        QCOMPARE(KorvoHDRConfig::align(), align);
        QCOMPARE(KorvoHDRConfig::language(), language);
    }

    void setLanguage_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("code") << "en" << "en";
        // Only the exact code "en" or the exact name "English" is accepted, and the name is stored
        // as its code. Any other input leaves the preset "xx" in place.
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
        // Reading before any write gives a null string and creates no file.
        QCOMPARE(KorvoHDRConfig::language(), QString());
        QVERIFY(SettingsSandbox::fileText().isNull());
        SettingsSandbox::writeFileText(QStringLiteral("[General]\nlanguage=de\n"));
        // The stored text is returned as it is: "de" comes back although the language lists hold
        // only English.
        QCOMPARE(KorvoHDRConfig::language(), QStringLiteral("de"));
    }

    void languageLists()
    {
        QCOMPARE(KorvoHDRConfig::languageList(KorvoHDRConfig::LanguageCode),
                 QStringList{QStringLiteral("en")});
        QCOMPARE(KorvoHDRConfig::languageList(KorvoHDRConfig::LanguageName),
                 QStringList{QStringLiteral("English")});
        // A value outside the named choices returns the name list.
        QCOMPARE(KorvoHDRConfig::languageList(KorvoHDRConfig::Language(7)),
                 QStringList{QStringLiteral("English")});
    }

    void writeCreatesTheFolder()
    {
        // init() removed the folder, so the setter has to create it.
        QVERIFY(!QDir(QStringLiteral("settings")).exists());
        KorvoHDRConfig::setAlign(true);
        QVERIFY(QFile::exists(QStringLiteral("settings/hdrconfig.ini")));
        QVERIFY(KorvoHDRConfig::align());
    }

private:
    // Built in initTestCase so its validity can be checked with QVERIFY, and reset in
    // cleanupTestCase so the working directory is restored before the run ends.
    std::unique_ptr<SettingsSandbox> m_sandbox;
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
