/*
 * Tests how the shared tool manager loads plug-in libraries from a folder. Each test points the
 * one registry at a prepared plug-in folder and calls loadTools. It then checks the debug line
 * logged per candidate file, the name, version and info carried by each loadingTool signal, and
 * the type and folder each tool is registered with. Registrations stay in the process-wide manager
 * between test functions; init clears only the captured lines and the settings file. The last test
 * loads the sample Auto Levels tool and traces its per-channel stretch on a built image.
 */
#include "fake_tool.h"

#include <KorvoHDRToolManager.h>

#include "common/message_capture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace {

QString pluginFolder(const QString& name)
{
    // KORVOHDR_TEST_PLUGINS is a compile definition, so "two" becomes that folder plus "/two". The
    // result may be relative, which is why the test resolves it to an absolute path before
    // comparing.
    return QStringLiteral(KORVOHDR_TEST_PLUGINS "/") + name;
}

void writeConfig(const QByteArray& content)
{
    // The path is relative to the current folder, which initTestCase has made the temporary work
    // folder. A failed QVERIFY here returns only from this helper, but the test is still marked
    // failed.
    QDir().mkpath(QStringLiteral("settings"));
    QFile file(QStringLiteral("settings/config.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class TestToolLoading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void loadsEachCandidateInOrder_data();
    void loadsEachCandidateInOrder();
    void passesTheConfiguredLanguage_data();
    void passesTheConfiguredLanguage();
    void loadingAgainReplacesTheRegisteredTools();
    void sampleAutoLevelsStretchesEachChannel();

private:
    // Every call goes through getInstance and reaches the same manager, so tools loaded by one
    // test function are still registered in the next.
    KorvoHDRToolManager* registry() { return KorvoHDRToolManager::getInstance(nullptr); }
    // Made the current folder for the whole run, so settings written by tests never touch the
    // starting folder.
    QTemporaryDir m_workDir;
    // Created in initTestCase with QtDebugMsg; its lines are compared with the exact candidate
    // paths the loader logs.
    std::unique_ptr<MessageCapture> m_debugLines;
    // Restored in cleanupTestCase so the process leaves the temporary folder before it is removed.
    QString m_startDir;
};

void TestToolLoading::initTestCase()
{
    // The loader reads "./settings/config.ini": run in a folder of our own.
    QVERIFY(m_workDir.isValid());
    m_startDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_workDir.path()));
    m_debugLines = std::make_unique<MessageCapture>(QtDebugMsg);
}

void TestToolLoading::init()
{
    // Cleared before each row so each data row compares only the lines from its own loadTools
    // call.
    m_debugLines->lines().clear();
    // Removing the file keeps one row's language from reaching the next row.
    QFile::remove(QStringLiteral("settings/config.ini"));
}

void TestToolLoading::cleanupTestCase()
{
    m_debugLines.reset();
    QDir::setCurrent(m_startDir);
}

void TestToolLoading::loadsEachCandidateInOrder_data()
{
    // A subfolder name under the test plug-in folder.
    QTest::addColumn<QString>("folder");
    // File names expected in the debug lines, in the order they are tried.
    QTest::addColumn<QStringList>("tried");
    // Tool names expected from loadingTool, in emission order.
    QTest::addColumn<QStringList>("loaded");

    // A folder that does not exist yields no lines and no tools, rather than an error.
    QTest::newRow("absent folder") << "absent" << QStringList() << QStringList();
    QTest::newRow("empty folder") << "empty" << QStringList() << QStringList();
    // One library offers two names, and both become tools.
    QTest::newRow("two tools from one file") << "two" << QStringList{"two.tm"} << QStringList{"First", "Second"};
    // c.TM is still a candidate, so the extension match ignores case. The list also fixes the
    // order in which files are tried.
    QTest::newRow("names without regard to case")
        << "order" << QStringList{"A.tm", "b.tm", "c.TM"} << QStringList{"A", "b", "c"};
    // firstnull yields null for its first name, nogetinstance lacks the entry
    // point, nointernational lacks setInternational, x.tm is text.
    QTest::newRow("partial plug-ins")
        << "partial" << QStringList{"firstnull.tm", "nogetinstance.tm", "nointernational.tm", "x.tm"}
        << QStringList{"Kept", "Untyped"};
}

void TestToolLoading::loadsEachCandidateInOrder()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, tried);
    QFETCH(QStringList, loaded);

    // The logged lines and the stored tool folder both use this absolute form.
    const QString folderPath = QFileInfo(pluginFolder(folder)).absoluteFilePath();
    registry()->setToolsPath(pluginFolder(folder));
    // Attached before loadTools so that no emission is missed.
    QSignalSpy spy(registry(), &KorvoHDRToolManager::loadingTool);
    registry()->loadTools();

    QStringList expectedLines;
    for (const QString& file : tried)
        expectedLines << folderPath + QLatin1Char('/') + file;
    // The comparison is exact: any extra debug output during loading, or a different order, fails
    // it.
    QCOMPARE(m_debugLines->lines(), expectedLines);

    QStringList announced;
    // Arguments are name, version and info. Only the prefix of info is checked, since the language
    // depends on the config and on whether the library has setInternational.
    for (const QList<QVariant>& arguments : spy) {
        const QString name = arguments.at(0).toString();
        announced << name;
        QCOMPARE(arguments.at(1).toString(), QString("version of " + name));
        QVERIFY(arguments.at(2).toString().startsWith("language="));
    }
    QCOMPARE(announced, loaded);

    // registered under their own type, carrying their folder
    for (const QString& name : loaded) {
        // PluginTool leaves the type unset for "Untyped", so the base default "Undefined" applies.
        const QString type = name == "Untyped" ? "Undefined" : "Test";
        const QList<IKorvoTool*> tools = registry()->getTools(type);
        const auto found = std::find_if(tools.begin(), tools.end(),
                                         [&](IKorvoTool* tool) { return tool->getName() == name; });
        QVERIFY2(found != tools.end(), qPrintable(name));
        // ToolPath::of reads the protected folder the loader stored; it must be the folder the
        // tool came from.
        QCOMPARE(ToolPath::of(*found), folderPath);
    }
    // GUIDs are PLUGIN_TAG, a colon, then the name, as PluginTool builds them. These lookups must
    // find nothing in every row.
    QCOMPARE(registry()->getTool("firstnull:Skipped"), nullptr);
    QCOMPARE(registry()->getTool("nogetinstance:Lost"), nullptr);
}

void TestToolLoading::passesTheConfiguredLanguage_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("language");

    // A null array means no settings file is written at all.
    QTest::newRow("no settings file") << QByteArray() << QString();
    // A language key inside another group does not count.
    QTest::newRow("no language key") << QByteArray("[Other]\nlanguage=fr\n") << QString();
    QTest::newRow("language set") << QByteArray("language=de\n") << QString("de");
}

void TestToolLoading::passesTheConfiguredLanguage()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, language);

    if (!config.isNull())
        writeConfig(config);
    registry()->setToolsPath(pluginFolder("two"));
    registry()->loadTools();
    // PluginTool copies the language into its info in its constructor, so the expected text shows
    // only if the loader calls setInternational before getInstance. With no language it is called
    // with an empty string, giving "language=" rather than "<not called>".
    QCOMPARE(registry()->getTool("Test", "two:First")->getInfo(), "language=" + language);
}

void TestToolLoading::loadingAgainReplacesTheRegisteredTools()
{
    registry()->setToolsPath(pluginFolder("two"));
    // The first load registers the tools whose objects later are compared.
    registry()->loadTools();
    IKorvoTool* earlier = registry()->getTool("Test", "two:Second");
    QVERIFY(earlier);

    // The second load reads the same folder again; the lookup must then find a new object under
    // the same type and GUID.
    registry()->loadTools();
    IKorvoTool* later = registry()->getTool("Test", "two:Second");
    QVERIFY(later);
    QVERIFY(later != earlier);
    // the earlier object was not deleted: its plug-in code still runs
    QCOMPARE(earlier->getName(), QString("Second"));
    QCOMPARE(earlier->apply(QImage(2, 2, QImage::Format_RGB32)).size(), QSize(2, 2));
}

void TestToolLoading::sampleAutoLevelsStretchesEachChannel()
{
    // KORVOHDR_SAMPLE_TOOLS is a compile definition naming the folder with the sample tool.
    registry()->setToolsPath(KORVOHDR_SAMPLE_TOOLS);
    QSignalSpy spy(registry(), &KorvoHDRToolManager::loadingTool);
    registry()->loadTools();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("Auto Levels"));
    // The sample registers under "Adjustment", not the "Test" type of the test plug-ins.
    const QList<IKorvoTool*> tools = registry()->getTools("Adjustment");
    QCOMPARE(tools.size(), 1);
    IKorvoTool* tool = tools.first();
    QCOMPARE(tool->getName(), QString("Auto Levels"));

    // 100 x 100 pixels: red runs over 50..149 (one value per column) apart
    // from 40 dark and 40 bright outliers, fewer than 0.5 % at each end; green
    // is flat; blue already spans the full range.
    QImage image(100, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            image.setPixel(x, y, qRgba(50 + x, 90, x * 255 / 99, 200));
    // Rows 0 and 99 lose their first 40 red values: 40 of 10000 pixels each way, or 0.4 %.
    for (int x = 0; x < 40; ++x) {
        image.setPixel(x, 0, qRgba(0, 90, 0, 200));
        image.setPixel(x, 99, qRgba(255, 90, 255, 200));
    }

    const QImage result = tool->apply(image);
    QCOMPARE(result.format(), QImage::Format_ARGB32);
    QCOMPARE(result.size(), image.size());
    QCOMPARE(qRed(result.pixel(0, 50)), 0);      // 50, the 0.5 % point
    QCOMPARE(qRed(result.pixel(99, 50)), 255);   // 149, the 99.5 % point
    QCOMPARE(qRed(result.pixel(50, 50)), 129);   // 100 -> 50 * 255 / 99, rounded
    QCOMPARE(qRed(result.pixel(0, 0)), 0);       // clipped outliers
    QCOMPARE(qRed(result.pixel(0, 99)), 255);
    QCOMPARE(qGreen(result.pixel(7, 7)), 90);    // flat channel left alone
    // Blue already spans 0..255, so its stretch changes nothing; & 0xff takes the blue byte of the
    // input pixel.
    QCOMPARE(qBlue(result.pixel(33, 50)), image.pixel(33, 50) & 0xff);
    QCOMPARE(qAlpha(result.pixel(33, 50)), 200);
    // An empty input gives an empty result instead of a failure.
    QVERIFY(tool->apply(QImage()).isNull());

    // Activating with a null context is enough to make the tool active, and contextDestroyed ends
    // that state.
    tool->activate(nullptr);
    QVERIFY(tool->isActive());
    tool->contextDestroyed();
    QVERIFY(!tool->isActive());
}

QTEST_GUILESS_MAIN(TestToolLoading)
#include "tst_tool_loading.moc"
