/*
 * Tests the document object: its file name, canvas, current tool and result setters, the tie
 * between its save-able flag and the shared Save action, and how it leaves the context manager
 * when destroyed. The action manager reads its file only on the first getInstance call, so
 * initTestCase makes that call with a real file, and later cases fetch the same manager with an
 * empty path. Results set while a canvas is attached are drawn on it, and a null result is stored
 * but not drawn.
 */
#include "framework/tools/fake_tool.h"

#include <KorvoHDRActionManager.h>
#include <KorvoHDRCanvas.h>
#include <KorvoHDRContext.h>
#include <KorvoHDRContextManager.h>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtTest/QtTest>

namespace {

// Builds a plain test picture, 40 by 30 unless a size is given, so pixel and size checks have
// known values.
QImage filled(QColor colour, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestContext : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void startsUntitledAndEmpty();
    void settersAnnounceEveryCall();
    void currentToolAnnouncesItsInfo();
    void saveAbleFlagSwitchesTheSaveAction();
    void resultsGoToTheCanvas_data();
    void resultsGoToTheCanvas();
    void resultsWithoutCanvasAreStored();
    void destructionLeavesTheManagerAndTellsTheTool();

private:
    QTemporaryDir m_dir;
};

void TestContext::initTestCase()
{
    // The action file is named before any document changes its save-able flag.
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath("actions.xml");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<Actions><Action name=\"Save\" guid=\"g-save\"/><Action name=\"Print\" guid=\"g-print\"/></Actions>");
    file.close();
    // This is the first getInstance call in the process, so this file is the one read for every
    // later case.
    QVERIFY(KorvoHDRActionManager::getInstance(path)->getActionByName("Save"));
}

void TestContext::startsUntitledAndEmpty()
{
    QObject parent;
    // The document becomes a child of parent and is deleted with it at the end of the case.
    auto* context = new KorvoHDRContext(&parent);
    QCOMPARE(context->parent(), &parent);
    QCOMPARE(context->getFileName(), QString("Untitled Document"));
    QVERIFY(!context->isSaveAble());
    QCOMPARE(context->getCanvas(), nullptr);
    QCOMPARE(context->getCurrentTool(), nullptr);
    QVERIFY(context->getHdrResult().isNull());
    QVERIFY(context->getTonemappingResult().isNull());
    // constructing a document lists nothing and makes nothing current
    QCOMPARE(KorvoHDRContextManager::getInstance()->indexOfContext(context), -1);
}

void TestContext::settersAnnounceEveryCall()
{
    KorvoHDRContext context;
    QSignalSpy names(&context, &KorvoHDRContext::fileNameChange);
    context.setFileName("a.jpg");
    // A second call with the same name still emits.
    context.setFileName("a.jpg");
    QCOMPARE(names.size(), 2);
    QCOMPARE(names.at(1).at(0).toString(), QString("a.jpg"));
    QCOMPARE(context.getFileName(), QString("a.jpg"));

    KorvoHDRCanvas canvas;
    QSignalSpy canvases(&context, &KorvoHDRContext::canvasChange);
    context.setCanvas(&canvas);
    context.setCanvas(&canvas);
    context.setCanvas(nullptr);
    // Each call emits, whether the canvas is the same one or null.
    QCOMPARE(canvases.size(), 3);
    QCOMPARE(context.getCanvas(), nullptr);
}

void TestContext::currentToolAnnouncesItsInfo()
{
    // A local subclass gives the tool a known info text.
    struct InfoTool : FakeTool {
        InfoTool() : FakeTool("info") { m_info = "Paints with light"; }
    } tool;
    KorvoHDRContext context;
    QSignalSpy tips(&context, &KorvoHDRContext::toolTipInfoChange);

    context.setCurrentTool(&tool);
    context.setCurrentTool(nullptr);
    QCOMPARE(tips.size(), 2);
    QCOMPARE(tips.at(0).at(0).toString(), QString("Paints with light"));
    // Clearing the tool announces an empty text.
    QCOMPARE(tips.at(1).at(0).toString(), QString(""));
    QCOMPARE(context.getCurrentTool(), nullptr);
}

void TestContext::saveAbleFlagSwitchesTheSaveAction()
{
    QAction* save = KorvoHDRActionManager::getInstance(QString())->getActionByName("Save");
    KorvoHDRContext context;
    // Save is off as read, and constructing a document does not turn it on.
    QVERIFY(!save->isEnabled());

    context.setSaveAble(true);
    QVERIFY(context.isSaveAble());
    QVERIFY(save->isEnabled());
    context.setSaveAble(false);
    QVERIFY(!context.isSaveAble());
    QVERIFY(!save->isEnabled());
}

void TestContext::resultsGoToTheCanvas_data()
{
    QTest::addColumn<bool>("tonemapped");
    QTest::newRow("HDR result") << false;
    QTest::newRow("tone-mapped result") << true;
}

void TestContext::resultsGoToTheCanvas()
{
    QFETCH(bool, tonemapped);
    // Member-function pointers choose the setter and getter, so one body tests both kinds of
    // result.
    auto store = tonemapped ? &KorvoHDRContext::setTonemappingResult : &KorvoHDRContext::setHdrResult;
    auto read = tonemapped ? &KorvoHDRContext::getTonemappingResult : &KorvoHDRContext::getHdrResult;

    KorvoHDRCanvas canvas;
    canvas.resize(200, 150);
    KorvoHDRContext context;
    context.setCanvas(&canvas);

    const QImage red = filled(Qt::red);
    (context.*store)(red);
    QCOMPARE((context.*read)(), red);
    // The canvas takes the result's size of 40 by 30, not its own widget size of 200 by 150.
    QCOMPARE(canvas.getImage().size(), red.size());
    QCOMPARE(canvas.getImage().pixelColor(5, 5), QColor(Qt::red));

    // a null result is stored, and the canvas keeps its picture
    (context.*store)(QImage());
    QVERIFY((context.*read)().isNull());
    QCOMPARE(canvas.getImage().pixelColor(5, 5), QColor(Qt::red));
}

void TestContext::resultsWithoutCanvasAreStored()
{
    KorvoHDRContext context;
    // With no canvas, the results are only stored.
    context.setHdrResult(filled(Qt::green));
    context.setTonemappingResult(filled(Qt::blue));
    QCOMPARE(context.getHdrResult().pixelColor(0, 0), QColor(Qt::green));
    QCOMPARE(context.getTonemappingResult().pixelColor(0, 0), QColor(Qt::blue));
}

void TestContext::destructionLeavesTheManagerAndTellsTheTool()
{
    KorvoHDRContextManager* manager = KorvoHDRContextManager::getInstance();
    FakeTool tool("attached");
    auto* canvas = new KorvoHDRCanvas;
    QPointer<KorvoHDRCanvas> canvasAlive(canvas);
    KorvoHDRContext other;
    auto* context = new KorvoHDRContext;
    context->setCanvas(canvas);
    context->setCurrentTool(&tool);
    manager->addContext(context);
    manager->addContext(&other);
    // The document about to be deleted is made current.
    manager->setCurrentContext(0);

    delete context;
    QCOMPARE(tool.contextDestroyedCalls, 1);
    QCOMPARE(manager->getCurrentContext(), nullptr);
    // The remaining document moves up from index 1 to index 0.
    QCOMPARE(manager->indexOfContext(&other), 0);
    QVERIFY(canvasAlive); // not owned by the document
    // The test owns the canvas, so it deletes it here.
    delete canvas;
}

QTEST_MAIN(TestContext)
#include "tst_context.moc"
