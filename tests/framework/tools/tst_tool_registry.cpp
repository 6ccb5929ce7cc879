/*
 * Tests the registry side of the tool manager and the defaults of the IKorvoTool base through
 * FakeTool. Each test registers stack objects into the one process-wide manager, and nothing
 * unregisters them. The tests therefore use distinct types and GUIDs so earlier registrations
 * cannot match later lookups. freshRegistryIsEmpty relies on QtTest running slots in declaration
 * order, so it sees the manager before anything is registered.
 */
#include "fake_tool.h"

#include <KorvoHDRToolManager.h>

#include <QtCore/QEvent>
#include <QtTest/QtTest>

class TestToolRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshRegistryIsEmpty();
    void typesAreListedOnce();
    void sameTypeAndGuidKeepsTheLaterTool();
    void oneToolUnderTwoTypes();
    void lookupsOfAbsentKeysAreNull();
    void currentToolFollowsTheGuid();
    void oneArgumentRegistUsesTheToolsOwnType();
    void nullToolIsIgnored();
    void baseToolDefaults();
    void baseToolSwallowsEvents();

private:
    KorvoHDRToolManager* registry() { return KorvoHDRToolManager::getInstance(nullptr); }
};

void TestToolRegistry::freshRegistryIsEmpty()
{
    // These checks hold only while nothing has been registered, which is why this slot is declared
    // first.
    QCOMPARE(registry()->getToolTypes(), QList<QString>());
    QCOMPARE(registry()->getCurrentTool(), nullptr);
    QCOMPARE(registry()->getToolsPath(), QString());
    // later calls return the same object and ignore their argument
    QObject other;
    // The object passed here does not become the parent; the first call passed null.
    QCOMPARE(KorvoHDRToolManager::getInstance(&other), registry());
    QCOMPARE(registry()->parent(), nullptr);
}

void TestToolRegistry::typesAreListedOnce()
{
    FakeTool a1("a1", "A"), a2("a2", "A"), b1("b1", "B");
    registry()->regist(&a1);
    registry()->regist(&a2);
    registry()->regist(&b1);

    QList<QString> types = registry()->getToolTypes();
    // Sorted because the order of the types list is not part of the contract checked here.
    std::sort(types.begin(), types.end());
    QCOMPARE(types, (QList<QString>{"A", "B"}));
    // Two tools of one type both stay listed, because their GUIDs differ.
    QCOMPARE(registry()->getTools("A").size(), 2);
    QVERIFY(registry()->getTools("A").contains(&a2));
    QCOMPARE(registry()->getTools("B"), QList<IKorvoTool*>{&b1});
    QCOMPARE(registry()->getTools("absent"), QList<IKorvoTool*>());
}

void TestToolRegistry::sameTypeAndGuidKeepsTheLaterTool()
{
    FakeTool first("g", "C"), second("g", "C");
    registry()->regist(&first);
    registry()->regist(&second);
    // A second tool with the same type and GUID replaces the first instead of being added beside
    // it.
    QCOMPARE(registry()->getTool("C", "g"), &second);
    QCOMPARE(registry()->getTools("C"), QList<IKorvoTool*>{&second});
}

void TestToolRegistry::oneToolUnderTwoTypes()
{
    // The tool's own type "ignored" plays no part once regist is given an explicit type.
    FakeTool tool("shared", "ignored");
    registry()->regist("D", &tool);
    registry()->regist("E", &tool);
    QCOMPARE(registry()->getTool("D", "shared"), &tool);
    QCOMPARE(registry()->getTool("E", "shared"), &tool);
    // The one-argument getTool finds a tool by GUID alone, whatever type it was registered under.
    QCOMPARE(registry()->getTool("shared"), &tool);
    QCOMPARE(registry()->getTool("ignored", "shared"), nullptr);
}

void TestToolRegistry::lookupsOfAbsentKeysAreNull()
{
    FakeTool tool("f1", "F");
    registry()->regist(&tool);
    QCOMPARE(registry()->getTool("F", "other"), nullptr);
    QCOMPARE(registry()->getTool("absent", "f1"), nullptr);
    QCOMPARE(registry()->getTool("no such guid"), nullptr);
}

void TestToolRegistry::currentToolFollowsTheGuid()
{
    FakeTool tool("current", "G");
    registry()->regist(&tool);
    QCOMPARE(registry()->setCurrentTool("current"), &tool);
    QCOMPARE(registry()->getCurrentTool(), &tool);
    // An unknown GUID does not keep the previous tool; it leaves the current tool null.
    QCOMPARE(registry()->setCurrentTool("no such guid"), nullptr);
    QCOMPARE(registry()->getCurrentTool(), nullptr);
}

void TestToolRegistry::oneArgumentRegistUsesTheToolsOwnType()
{
    FakeTool untyped("untyped");
    // A FakeTool built without a type keeps the base default "Undefined".
    QCOMPARE(untyped.getToolType(), QString("Undefined"));
    registry()->regist(&untyped);
    QCOMPARE(registry()->getTool("Undefined", "untyped"), &untyped);
}

void TestToolRegistry::nullToolIsIgnored()
{
    const QList<QString> before = registry()->getToolTypes();
    // Neither form of regist adds a type for a null tool, not even the named "NullType".
    registry()->regist(nullptr);
    registry()->regist("NullType", nullptr);
    QCOMPARE(registry()->getToolTypes(), before);
}

void TestToolRegistry::baseToolDefaults()
{
    QObject parent;
    FakeTool tool("defaults", QString(), &parent);
    QCOMPARE(tool.getWidget(), nullptr);
    QCOMPARE(tool.isActive(), false);
    // The UI manager and context pointers start null until activate supplies a context.
    QVERIFY(tool.pointersCleared());
    // The parent is kept both in m_parent and as the QObject parent.
    QCOMPARE(tool.storedParent(), &parent);
    QCOMPARE(tool.parent(), &parent);
    QCOMPARE(tool.getName(), QString());
    // FakeTool has no Q_OBJECT, so it reports the base class's meta object.
    QCOMPARE(tool.metaObject()->className(), "IKorvoTool");
    tool.setParent(nullptr);
}

void TestToolRegistry::baseToolSwallowsEvents()
{
    FakeTool tool("events");
    QEvent event(QEvent::User);
    // sendEvent returns true: the base event handler reports even a plain user event as handled.
    QVERIFY(QCoreApplication::sendEvent(&tool, &event));

    // The timer fires every millisecond, yet FakeTool's timerEvent never runs during 50 ms. The
    // base handler therefore consumes timer events before they reach timerEvent.
    tool.startTimer(1);
    QTest::qWait(50);
    QCOMPARE(tool.timerEvents, 0);
}

QTEST_GUILESS_MAIN(TestToolRegistry)
#include "tst_tool_registry.moc"
