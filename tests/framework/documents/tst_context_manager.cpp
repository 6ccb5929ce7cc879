/*
 * Tests the context manager singleton's list of documents. Adding keeps duplicates and null
 * entries, each removal takes out one entry, only the index of a listed non-null document can
 * become current, and a destroyed document leaves every entry it had. All cases share the one
 * manager: they rely on stack documents leaving the list when they are destroyed, and on cleanup()
 * clearing the null entries they add.
 */
#include <KorvoHDRContext.h>
#include <KorvoHDRContextManager.h>

#include <QtTest/QtTest>

class TestContextManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshManagerIsEmpty();
    void cleanup();

    void duplicatesAreRemovedOneAtATime();
    void settingTheCurrentContextAnnouncesIt();
    void unusableEntriesChangeNothing_data();
    void unusableEntriesChangeNothing();
    void removingTheCurrentContextLeavesNoneCurrent();
    void destroyedContextLeavesTheList();

private:
    KorvoHDRContextManager* manager() { return KorvoHDRContextManager::getInstance(); }
};

// Runs first, before any case has added a document.
void TestContextManager::freshManagerIsEmpty()
{
    KorvoHDRContext context;
    QCOMPARE(manager()->getCurrentContext(), nullptr);
    QCOMPARE(manager()->indexOfContext(&context), -1);
    QCOMPARE(manager()->indexOfContext(nullptr), -1);
    // m_instance is the public static pointer that getInstance returns.
    QCOMPARE(manager(), KorvoHDRContextManager::m_instance);
    QCOMPARE(manager()->parent(), nullptr);
}

// Contexts leave the list when they are destroyed; null entries do not.
void TestContextManager::cleanup()
{
    // Each removeContext(nullptr) call takes out one null entry, so it loops until none is left.
    while (manager()->indexOfContext(nullptr) >= 0)
        manager()->removeContext(nullptr);
}

void TestContextManager::duplicatesAreRemovedOneAtATime()
{
    KorvoHDRContext a, b;
    manager()->addContext(&b);
    manager()->addContext(&a);
    manager()->addContext(&a);
    // a was added twice, and its first entry sits at index 1 after b.
    QCOMPARE(manager()->indexOfContext(&a), 1);

    manager()->removeContext(&a);
    // One removal takes out one copy of a; the other copy stays at index 1.
    QCOMPARE(manager()->indexOfContext(&a), 1);
    QCOMPARE(manager()->indexOfContext(&b), 0);
    manager()->removeContext(&a);
    QCOMPARE(manager()->indexOfContext(&a), -1);
    manager()->removeContext(&a); // not listed: nothing happens
    QCOMPARE(manager()->indexOfContext(&b), 0);
}

void TestContextManager::settingTheCurrentContextAnnouncesIt()
{
    KorvoHDRContext a, b;
    manager()->addContext(&a);
    manager()->addContext(&b);
    QSignalSpy changed(manager(), &KorvoHDRContextManager::contextChanged);
    QCOMPARE(manager()->getCurrentContext(), nullptr); // adding does not make current

    manager()->setCurrentContext(1);
    QCOMPARE(manager()->getCurrentContext(), &b);
    QCOMPARE(changed.size(), 1);
    // Making the same index current again still emits.
    manager()->setCurrentContext(1);
    QCOMPARE(changed.size(), 2);
    manager()->setCurrentContext(0);
    QCOMPARE(manager()->getCurrentContext(), &a);
    QCOMPARE(changed.size(), 3);
}

void TestContextManager::unusableEntriesChangeNothing_data()
{
    QTest::addColumn<int>("index");
    // Index 1 is the null entry added below, and a null entry cannot become current. With two
    // entries, 2 is one past the end.
    QTest::newRow("null entry") << 1;
    QTest::newRow("negative") << -1;
    QTest::newRow("one past the end") << 2;
    QTest::newRow("far outside") << 1000;
}

void TestContextManager::unusableEntriesChangeNothing()
{
    QFETCH(int, index);
    KorvoHDRContext a;
    manager()->addContext(&a);
    // A null entry is listed just like a document; cleanup() removes it afterwards.
    manager()->addContext(nullptr);
    manager()->setCurrentContext(0);

    QSignalSpy changed(manager(), &KorvoHDRContextManager::contextChanged);
    manager()->setCurrentContext(index);
    QCOMPARE(manager()->getCurrentContext(), &a);
    QCOMPARE(changed.size(), 0);
}

void TestContextManager::removingTheCurrentContextLeavesNoneCurrent()
{
    KorvoHDRContext a, b;
    manager()->addContext(&a);
    manager()->addContext(&b);
    manager()->setCurrentContext(0);
    QSignalSpy changed(manager(), &KorvoHDRContextManager::contextChanged);

    // Removing a document that is not current changes nothing, and neither removal emits
    // contextChanged.
    manager()->removeContext(&b);
    QCOMPARE(manager()->getCurrentContext(), &a);
    manager()->removeContext(&a);
    QCOMPARE(manager()->getCurrentContext(), nullptr);
    QCOMPARE(changed.size(), 0);
}

void TestContextManager::destroyedContextLeavesTheList()
{
    KorvoHDRContext kept;
    auto* doomed = new KorvoHDRContext;
    manager()->addContext(doomed);
    manager()->addContext(&kept);
    manager()->addContext(doomed); // listed twice: both entries must go
    manager()->setCurrentContext(0);

    delete doomed;
    QCOMPARE(manager()->indexOfContext(doomed), -1);
    // Only kept is left, so index 1 is now out of range and nothing becomes current.
    manager()->setCurrentContext(1);
    QCOMPARE(manager()->getCurrentContext(), nullptr);
    QCOMPARE(manager()->indexOfContext(&kept), 0);
    QCOMPARE(manager()->getCurrentContext(), nullptr);
    // Index 0 now holds kept, so it can become current again.
    manager()->setCurrentContext(0);
    QCOMPARE(manager()->getCurrentContext(), &kept);
}

QTEST_GUILESS_MAIN(TestContextManager)
#include "tst_context_manager.moc"
