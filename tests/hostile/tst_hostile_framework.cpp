// Hostile input to the library's frame: a tools folder full of things that
// are not plug-ins, a settings folder that cannot be written, action files
// built to exhaust the reader. Each is answered without a crash or a hang,
// and with nothing taken from where it should not come from.

#include "core/settings/settings_sandbox.h"
#include "hostile/hostile_files.h"

#include <KorvoHDRConfig.h>
#include <KorvoHDRToolManager.h>

#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Each slot feeds one kind of hostile input to the library and checks that it is turned away
// without a crash or a hang; each _data slot gives its namesake one row per variant.
class TestHostileFramework : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toolsFolderOfNonLibraries();
    void settingsThatCannotBeWritten_data();
    void settingsThatCannotBeWritten();
    void actionFiles_data();
    void actionFiles();
};

void TestHostileFramework::toolsFolderOfNonLibraries()
{
    QTemporaryDir tools;
    QVERIFY(tools.isValid());
    const auto at = [&](const char* name) { return tools.filePath(QString::fromLatin1(name)); };
    QVERIFY(hostile::writeFile(at("text.tm"), "not a library\n"));
    QVERIFY(hostile::writeFile(at("empty.tm"), QByteArray()));
    // Begins with an ELF identification and then only zeros, so it looks like a library at a
    // glance but cannot be loaded.
    QVERIFY(hostile::writeFile(at("elf-head.tm"), QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(64, '\0')));
    QVERIFY(hostile::writeFile(at("unreadable.tm"), "secret\n"));
    // With every permission bit cleared, only the superuser could open this file.
    QVERIFY(QFile::setPermissions(at("unreadable.tm"), QFileDevice::Permissions()));
    QVERIFY(QDir().mkpath(at("folder.tm")));
    // The two links name each other, so resolving either one loops.
    QVERIFY(QFile::link(at("loop-b.tm"), at("loop-a.tm")));
    QVERIFY(QFile::link(at("loop-a.tm"), at("loop-b.tm")));
    QVERIFY(QFile::link(at("missing"), at("dangling.tm")));
    // A link back to the tools folder itself, which a scan that follows links into folders would
    // revisit without end.
    QVERIFY(QFile::link(tools.path(), at("self.tm")));
    // Opening a FIFO for reading waits for a writer that never comes.
    QCOMPARE(::mkfifo(QFile::encodeName(at("pipe.tm")).constData(), 0600), 0);

    KorvoHDRToolManager* manager = KorvoHDRToolManager::getInstance();
    // Counts loadingTool emissions; none may occur, since no entry is a usable tool.
    QSignalSpy loaded(manager, &KorvoHDRToolManager::loadingTool);
    manager->setToolsPath(tools.path());
    manager->loadTools();
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(manager->getToolTypes(), QList<QString>());
}

void TestHostileFramework::settingsThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::newRow("settings is a file") << "settings";
    QTest::newRow("hdrconfig.ini is a folder") << "settings/hdrconfig.ini";
    if (::geteuid() != 0) // permission bits do not stop the superuser
        QTest::newRow("read-only settings folder") << "read-only";
}

void TestHostileFramework::settingsThatCannotBeWritten()
{
    QFETCH(QString, blocker);
    SettingsSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Runs before the blocker is put in place, so each row starts from the sandbox's cleared
    // state.
    sandbox.clear();
    if (blocker == "settings") {
        QVERIFY(hostile::writeFile("settings", "a file where the folder should be"));
    } else if (blocker == "read-only") {
        // The stored file says align=false; the folder is then left readable and searchable but
        // not writable, so the setters below cannot replace the file.
        SettingsSandbox::writeFileText("align=false\n");
        QVERIFY(QFile::setPermissions("settings", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else {
        // Creates a folder where the settings file belongs, so the file cannot be opened for
        // writing.
        QVERIFY(QDir().mkpath(blocker));
    }
    // A failed write goes unnoticed and takes nothing with it.
    KorvoHDRConfig::setAlign(true);
    KorvoHDRConfig::setLanguage("en");
    KorvoHDRConfig::setUseCuda(true);
    KorvoHDRConfig::initSettings();
    // The setters' values did not persist: the read-only row reads back its stored false, and the
    // other rows read back false with nothing stored.
    QCOMPARE(KorvoHDRConfig::align(), false);
    if (blocker == "settings")
        QCOMPARE(hostile::readFile("settings"), QByteArray("a file where the folder should be"));
    if (blocker == "read-only") {
        QCOMPARE(SettingsSandbox::fileText(), QString("align=false\n"));
        // Puts the owner's write bit back so the folder can be removed afterwards.
        QFile::setPermissions("settings", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // No lock or temporary file, hidden or not, may be left behind by the failed save.
    QVERIFY(QDir(QDir::currentPath()).entryList({"*.lock", "*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestHostileFramework::actionFiles_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("actions");
    QTest::addColumn<int>("longestAtMost");

    QByteArray many = "<Actions>";
    for (int i = 0; i < 100000; ++i)
        many += "<Action name=\"Action " + QByteArray::number(i) + "\" guid=\"{" + QByteArray::number(i) + "}\"/>";
    many += "</Actions>";
    // One flat list of 100000 entries; the probe must count every one.
    QTest::newRow("100000 actions") << many << 100000 << 20;

    // Deep nesting once kept the reader busy for hours; it is refused as a
    // document that cannot be parsed. Ordinary nesting still reads.
    auto nested = [](int depth) {
        QByteArray deep = "<Actions><Action name=\"Top\" guid=\"{1}\"/>";
        for (int i = 0; i < depth; ++i)
            deep += "<Action name=\"n\" guid=\"g\">";
        for (int i = 0; i < depth; ++i)
            deep += "</Action>";
        return deep + "</Actions>";
    };
    // Refused: no actions are reported and the longest figure is zero.
    QTest::newRow("nesting 100000 deep") << nested(100000) << 0 << 0;
    QTest::newRow("nesting 200 deep") << nested(200) << 2 << 3;

    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE Actions [\n<!ENTITY l0 \"lol\">\n";
    // Each entity l1 to l9 holds ten references to the one before, so l9 would expand to 3 x 10^9
    // characters of l0's three; the probe's longest figure must stay at most 10^6.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + QByteArray::number(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<Actions><Action name=\"&l9;\" guid=\"{1}\"/></Actions>\n";
    QTest::newRow("entity expansion") << laughs << -1 << 1000000;

    const QByteArray outside = "<?xml version=\"1.0\"?>\n<!DOCTYPE Actions [\n"
                               "<!ENTITY secret SYSTEM \"file:///etc/passwd\">\n]>\n"
                               "<Actions><Action name=\"x&secret;\" guid=\"{1}\"/></Actions>\n";
    // The name may come out no longer than one character, so the entity's content is not put into
    // it.
    QTest::newRow("external entity") << outside << -1 << 1;
}

void TestHostileFramework::actionFiles()
{
    QFETCH(QByteArray, document);
    QFETCH(int, actions);
    QFETCH(int, longestAtMost);
    QTemporaryDir dir;
    const QString path = dir.filePath("actions.xml");
    QVERIFY(hostile::writeFile(path, document));

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Runs the probe without a display, on the offscreen platform.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(KORVOHDR_ACTION_FILE_PROBE), {path});
    // Gives the reader two minutes; a hang fails the row instead of blocking the suite.
    QVERIFY2(probe.waitForFinished(120000), "the reader did not finish");
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // The output is read as three lines: the action count, a figure after an eight-character
    // label, and text used as the failure message.
    const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
    QVERIFY(lines.size() >= 3);
    // A negative expected count means the row checks only the bound and the leak.
    if (actions >= 0)
        QCOMPARE(lines[0], "actions " + QByteArray::number(actions));
    const qlonglong longest = lines[1].mid(8).toLongLong();
    QVERIFY2(longest <= longestAtMost, lines[2].constData());
    // The output must hold nothing taken from the system file the external entity names.
    QVERIFY(!lines[2].contains("root:"));
}

QTEST_GUILESS_MAIN(TestHostileFramework)
#include "tst_hostile_framework.moc"
