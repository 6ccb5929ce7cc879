/*
 * Tests the singleton that reads Action elements from an XML file into QAction children, indexes
 * them by name and by GUID, and switches numbered groups of actions on and off. Most cases drop
 * the previous singleton and build a new one from a file in a temporary directory. A
 * MessageBoxCloser lives while it is built, so error boxes are logged into m_messages instead of
 * waiting for a click. groupNames uses whatever instance the case before it left, because
 * getInstance ignores its path once an instance exists.
 */
#include "message_box_closer.h"

#include <KorvoHDRActionManager.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtTest/QtTest>

class TestActionManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void readsDirectActionChildrenOnly_data();
    void readsDirectActionChildrenOnly();
    void missingAttributesFileUnderTheEmptyString();
    void looksUpBothWays();
    void laterDefinitionsWin();
    void unreadableFileLeavesNoActions_data();
    void unreadableFileLeavesNoActions();
    void laterCallsIgnoreTheirPath();

    void groupNames_data();
    void groupNames();
    void groupsSwitchTheirActions();
    void initialStateTouchesGroupsZeroToFiveOnly();

private:
    // Returns the path even when the file could not be opened. Truncate lets a later case reuse a
    // name.
    QString writeFile(const QString& name, const QByteArray& content);
    // Drops the manager of the previous case and reads `path` afresh.
    KorvoHDRActionManager* freshManager(const QString& path);
    // Wraps the given elements in an Actions root and writes them to "actions.xml", replacing the
    // file of any earlier case.
    KorvoHDRActionManager* load(const QByteArray& actions);

    QTemporaryDir m_dir;
    // The box lines seen while the latest freshManager call built its manager.
    QStringList m_messages;
};

void TestActionManager::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString TestActionManager::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

KorvoHDRActionManager* TestActionManager::freshManager(const QString& path)
{
    // instance is a public static pointer. Deleting it and then nulling it makes getInstance build
    // a new manager; otherwise getInstance would hand back the deleted one.
    delete KorvoHDRActionManager::instance;
    KorvoHDRActionManager::instance = nullptr;
    // The closer exists only while getInstance runs, so only boxes raised by reading the file are
    // logged. They are copied out before the closer is destroyed.
    MessageBoxCloser closer;
    KorvoHDRActionManager* manager = KorvoHDRActionManager::getInstance(path);
    m_messages = closer.seen;
    return manager;
}

KorvoHDRActionManager* TestActionManager::load(const QByteArray& actions)
{
    return freshManager(writeFile("actions.xml", "<Actions>" + actions + "</Actions>"));
}

void TestActionManager::readsDirectActionChildrenOnly_data()
{
    QTest::addColumn<QByteArray>("document");
    // Only three elements here are Action elements that are direct children of the root: Open,
    // Save and Brush Tool. The text, the comment, the nested and grouped actions and the
    // lower-case tag must all be skipped.
    const QByteArray body =
        "\n  text between definitions\n  <!-- <Action name=\"Commented\" guid=\"g-comment\"/> -->\n"
        "  <Action name=\"Open\" guid=\"g-open\"><Action name=\"Nested\" guid=\"g-nested\"/></Action>\n"
        "  <Group><Action name=\"Grouped\" guid=\"g-grouped\"/></Group>\n"
        "  <action name=\"Lower\" guid=\"g-lower\"/>\n"
        "  <Action name=\"Save\" guid=\"g-save\" inside=\"File\" shortcutkey=\"Ctrl+S\"/>\n"
        "  <Action name=\"Brush Tool\" guid=\"g-brush\"/>\n";
    QTest::newRow("Actions") << QByteArray("<?xml version=\"1.0\"?>\n<Actions>" + body + "</Actions>\n");
    // The second row shows that the name of the root element does not matter.
    QTest::newRow("another document element") << QByteArray("<Menu>" + body + "</Menu>");
}

void TestActionManager::readsDirectActionChildrenOnly()
{
    QFETCH(QByteArray, document);
    KorvoHDRActionManager* manager = freshManager(writeFile("direct.xml", document));
    // A well-formed file raises no box at all.
    QCOMPARE(m_messages, QStringList());

    QStringList texts;
    for (QAction* action : manager->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        texts << action->text();
    texts.sort();
    QCOMPARE(texts, (QStringList{"Brush Tool", "Open", "Save"}));

    for (const char* absent : {"Nested", "Grouped", "Lower", "Commented"})
        QCOMPARE(manager->getActionByName(absent), nullptr);
    // getAction looks up by GUID, and the GUID is kept as the action's data.
    QAction* save = manager->getAction("g-save");
    QVERIFY(save);
    QCOMPARE(save->data(), QVariant(QString("g-save")));
    // The shortcutkey attribute is not turned into a shortcut.
    QVERIFY(save->shortcut().isEmpty());
    QCOMPARE(save->parent(), manager);

    // right after reading: groups 0 to 5 off, everything else on
    QVERIFY(!save->isEnabled());
    // Brush Tool opens group 7, outside 0 to 5, so it stays on. Open stays on too, so it belongs
    // to none of groups 0 to 5.
    QVERIFY(manager->getActionByName("Brush Tool")->isEnabled());
    QVERIFY(manager->getActionByName("Open")->isEnabled());
}

void TestActionManager::missingAttributesFileUnderTheEmptyString()
{
    // A missing name is filed under "" in the name lookup, and a missing guid under "" in the GUID
    // lookup. The two entries point to different actions.
    KorvoHDRActionManager* manager = load("<Action guid=\"g-unnamed\"/><Action name=\"No GUID\"/>");
    QAction* unnamed = manager->getActionByName("");
    QVERIFY(unnamed);
    QCOMPARE(unnamed->data().toString(), QString("g-unnamed"));
    QCOMPARE(unnamed->text(), QString());
    QCOMPARE(manager->getAction(""), manager->getActionByName("No GUID"));
}

void TestActionManager::looksUpBothWays()
{
    KorvoHDRActionManager* manager =
        load("<Action name=\"Print\" guid=\"{p-1}\"/><Action name=\"Clip\" guid=\"{c-2}\"/>");
    QCOMPARE(manager->getGuidByName("Print"), QString("{p-1}"));
    QCOMPARE(manager->getNameByGuid("{c-2}"), QString("Clip"));
    QCOMPARE(manager->getAction("{p-1}"), manager->getActionByName("Print"));
    QCOMPARE(manager->getAction("{c-2}")->data().toString(), QString("{c-2}"));

    QCOMPARE(manager->getAction("{none}"), nullptr);
    QCOMPARE(manager->getActionByName("None"), nullptr);
    // Unknown keys give a null QString, not just an empty one.
    QVERIFY(manager->getGuidByName("None").isNull());
    QVERIFY(manager->getNameByGuid("{none}").isNull());
}

void TestActionManager::laterDefinitionsWin()
{
    KorvoHDRActionManager* manager = load("<Action name=\"First\" guid=\"dup\"/>"
                                          "<Action name=\"Second\" guid=\"dup\"/>"
                                          "<Action name=\"Second\" guid=\"other\"/>");
    // Every definition becomes an action, even though each lookup reaches only the latest one for
    // its key.
    QCOMPARE(manager->findChildren<QAction*>().size(), 3);
    QCOMPARE(manager->getAction("dup")->text(), QString("Second"));
    QCOMPARE(manager->getActionByName("Second")->data().toString(), QString("other"));
    // the first definition lost its GUID entry, the second its name entry
    QVERIFY(manager->getGuidByName("First").isNull());
    QVERIFY(manager->getNameByGuid("dup").isNull());
    QCOMPARE(manager->getGuidByName("Second"), QString("other"));
}

void TestActionManager::unreadableFileLeavesNoActions_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("messages");

    const QString missing = m_dir.filePath("missing.xml");
    // A missing file raises two boxes in order: one for opening and one for parsing.
    QTest::newRow("missing file") << missing
                                  << QStringList{MessageBoxCloser::line("Cannot open file " + missing),
                                                 MessageBoxCloser::line("Parsing error for file " + missing)};
    // well-formed up to the unclosed "Action": a partial tree must not count
    const QString malformed =
        writeFile("malformed.xml", "<Actions><Action name=\"Save\" guid=\"g-save\"/><Action name=\"Undo\">");
    // Only the parse box appears, and the complete Save element before the error is not kept.
    QTest::newRow("malformed file") << malformed
                                    << QStringList{MessageBoxCloser::line("Parsing error for file " + malformed)};
    QTest::newRow("empty file") << writeFile("empty.xml", "")
                                << QStringList{MessageBoxCloser::line("Parsing error for file " +
                                                                      m_dir.filePath("empty.xml"))};
}

void TestActionManager::unreadableFileLeavesNoActions()
{
    QFETCH(QString, path);
    QFETCH(QStringList, messages);

    KorvoHDRActionManager* manager = freshManager(path);
    QCOMPARE(m_messages, messages);
    // A manager is still returned, just with no actions.
    QVERIFY(manager);
    QCOMPARE(manager->findChildren<QAction*>().size(), 0);
    QCOMPARE(manager->getActionByName("Save"), nullptr);
    QCOMPARE(manager->getAction("g-save"), nullptr);
    QVERIFY(manager->getGuidByName("Save").isNull());
    // Switching by name fails when the name is unknown. Switching group 0 still reports success,
    // even though none of its names resolve to an action.
    QVERIFY(!manager->setEnabled("Save", true));
    QVERIFY(manager->setEnabled(0, true));
}

void TestActionManager::laterCallsIgnoreTheirPath()
{
    KorvoHDRActionManager* manager = load("<Action name=\"Print\" guid=\"g-print\"/>");
    const QString other = writeFile("other.xml", "<Actions><Action name=\"Other\" guid=\"g-other\"/></Actions>");

    // Catches any box the later calls might raise; none is expected.
    MessageBoxCloser closer;
    QCOMPARE(KorvoHDRActionManager::getInstance(other), manager);
    QCOMPARE(KorvoHDRActionManager::getInstance(QString()), manager);
    QCOMPARE(closer.seen, QStringList());
    QCOMPARE(manager->getActionByName("Other"), nullptr);
    QCOMPARE(manager->findChildren<QAction*>().size(), 1);
}

void TestActionManager::groupNames_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("first");

    // Columns are the group, the length of its name list and its first name. Groups 6, 9 and -1
    // give an empty list, so value(0) is a null QString, matching QString().
    QTest::newRow("0") << 0 << 8 << "Save";
    QTest::newRow("1") << 1 << 2 << "Undo";
    QTest::newRow("2") << 2 << 4 << "Copy";
    QTest::newRow("3") << 3 << 9 << "Clip";
    QTest::newRow("4") << 4 << 7 << "Magic Select Tool";
    QTest::newRow("5") << 5 << 5 << "Inverse";
    QTest::newRow("6") << 6 << 0 << QString();
    QTest::newRow("7") << 7 << 12 << "Brush Tool";
    QTest::newRow("8") << 8 << 1 << "Text Tool";
    QTest::newRow("9") << 9 << 0 << QString();
    QTest::newRow("-1") << -1 << 0 << QString();
}

void TestActionManager::groupNames()
{
    QFETCH(int, group);
    QFETCH(int, size);
    QFETCH(QString, first);

    // The manager left by laterCallsIgnoreTheirPath holds only "Print", so these lists are built
    // into the manager and not read from the file.
    const QStringList names = KorvoHDRActionManager::getInstance(QString())->getActionNames(group);
    QCOMPARE(names.size(), size);
    QCOMPARE(names.value(0), first);
}

void TestActionManager::groupsSwitchTheirActions()
{
    // Feather and Inverse belong to group 5, Undo to group 1 and Text Tool to group 8.
    KorvoHDRActionManager* manager = load("<Action name=\"Feather\" guid=\"1\"/><Action name=\"Inverse\" guid=\"2\"/>"
                                          "<Action name=\"Undo\" guid=\"3\"/><Action name=\"Text Tool\" guid=\"4\"/>");
    const QStringList selection = manager->getActionNames(5);
    // Feather is listed twice in group 5.
    QCOMPARE(selection.at(1), QString("Feather"));
    QCOMPARE(selection.at(4), QString("Feather"));

    QAction* feather = manager->getActionByName("Feather");
    QVERIFY(!feather->isEnabled());
    QSignalSpy changes(feather, &QAction::enabledChanged);
    QVERIFY(manager->setEnabled(5, true));
    QVERIFY(feather->isEnabled());
    QVERIFY(manager->getActionByName("Inverse")->isEnabled());
    QVERIFY(!manager->getActionByName("Undo")->isEnabled());
    // Feather is switched twice through its two entries, but QAction emits enabledChanged only
    // when the state actually changes, so one signal is seen.
    QCOMPARE(changes.size(), 1);

    // empty groups switch nothing and still report success
    for (int group : {6, 9, -1}) {
        // These groups have no names, so nothing changes, yet true is returned.
        QVERIFY(manager->setEnabled(group, false));
        QVERIFY(feather->isEnabled());
        QVERIFY(manager->getActionByName("Text Tool")->isEnabled());
    }
    QVERIFY(!manager->setEnabled("Not Defined", true));
    QVERIFY(manager->setEnabled("Undo", true));
    QVERIFY(manager->getActionByName("Undo")->isEnabled());
}

void TestActionManager::initialStateTouchesGroupsZeroToFiveOnly()
{
    KorvoHDRActionManager* manager = load("<Action name=\"Undo\" guid=\"1\"/><Action name=\"Text Tool\" guid=\"2\"/>"
                                          "<Action name=\"Clone Stamp\" guid=\"3\"/>");
    manager->setEnabled("Undo", true);
    manager->setEnabled("Text Tool", false);
    // initActionStatus turns groups 0 to 5 off and leaves every other action as it was. Undo
    // returns to off, Text Tool keeps the off state it was given, and Clone Stamp keeps on.
    manager->initActionStatus();
    QVERIFY(!manager->getActionByName("Undo")->isEnabled());
    QVERIFY(!manager->getActionByName("Text Tool")->isEnabled());
    QVERIFY(manager->getActionByName("Clone Stamp")->isEnabled());
}

// QTEST_MAIN creates a QApplication here, because QtWidgets is included, and message boxes need
// one.
QTEST_MAIN(TestActionManager)
#include "tst_action_manager.moc"
