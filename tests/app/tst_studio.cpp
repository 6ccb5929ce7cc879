// Drives KorvoHDR Studio's window as a photographer would, on the offscreen
// platform: open a bracket, wait for the merge, switch alignment off, crop,
// save, and the ways opening and saving can go wrong.

#include "alignment_preference.h"
#include "canvas_view.h"
#include "exposure_strip.h"
#include "picture_saving.h"
#include "document_page.h"
#include "recent_brackets.h"
#include "studio_document.h"
#include "studio_host.h"
#include "studio_window.h"

#include "cli/bracket_generator.h"
#include "common/real_brackets.h"
#include "framework/actions/message_box_closer.h"

#include <IKorvoTool.h>
#include <KorvoHDRCanvas.h>
#include <KorvoHDRConfig.h>
#include <KorvoHDRContext.h>
#include <KorvoHDRContextManager.h>
#include <KorvoHDRExposureInfo.h>
#include <KorvoHDRImageFile.h>
#include <KorvoHDRMerge.h>
#include <KorvoHDRRawMerge.h>
#include <KorvoHDRToolManager.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QDropEvent>
#include <QtGui/QMouseEvent>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>

#include <memory>

namespace {

// Bound on every wait for a merge: openBracket() gives up and returns null after it, and each
// QTRY_COMPARE_WITH_TIMEOUT fails after it.
constexpr int kMergeTimeoutMs = 20000;

// Brings a picture to one pixel format, so that QCOMPARE judges the pixels and not how they are
// stored.
QImage rgb32(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// What `korvohdr merge --method fusion` (new documents fuse) or the weighted
// mean gives.
QImage merged(const QList<QImage>& exposures, bool align,
              KorvoHDRMergeOptions::Method method = KorvoHDRMergeOptions::Fusion)
{
    // Only the method and alignment come from the caller; the error text is never looked at, so a
    // failed merge shows up only as a picture that fails the comparison it is used in.
    KorvoHDRMergeOptions options(false, align);
    options.setMethod(method);
    QImage result;
    QString error;
    KorvoHDRMerge::merge(exposures, options, result, error);
    return result;
}

// An empty array when the file cannot be opened, so a path that did not exist before an action and
// still does not afterwards compares equal, as the refused-save rows need.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Delivers a mouse event synchronously through sendEvent(), with the global position mapped from
// the widget position, so the canvas has handled it before the call returns.
void sendMouse(QWidget* widget, QEvent::Type type, const QPointF& pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Drags a crop edge with the left button, hovering first as a hand would.
void dragCropEdge(QWidget* canvas, const QPointF& from, const QPointF& to)
{
    sendMouse(canvas, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    sendMouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // While dragging, the event's own button is NoButton and only the held buttons carry
    // LeftButton, as Qt reports a move with a button down.
    sendMouse(canvas, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace

// Qt Test runs the private slots in declaration order against one shared window, and later slots
// rely on what earlier ones leave: toolAppliesToTheMergedPicture, eachBracketHasItsOwnDocument and
// refusedSavesKeepExistingFiles work on the document that openMergeToggleCropSave opened and never
// closed.
class TestStudio : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // Must run first: it opens the document the following slots use, through the file chooser that
    // answers with m_bracketPaths.
    void openMergeToggleCropSave();
    void toolAppliesToTheMergedPicture();
    void eachBracketHasItsOwnDocument();
    void cameraFilesOpenInExposureOrderAndKeepTheirData();
    void rawFilesOpenDevelopedInExposureOrder();
    void ghostRemovalShowsItsMotionMask();
    void sixteenBitSavingMergesAgainAtFullPrecision();
    void nineExposuresOpenAsOneBracket();
    void refusedOpeningsOpenNoDocument_data();
    void refusedOpeningsOpenNoDocument();
    void refusedSavesKeepExistingFiles_data();
    void refusedSavesKeepExistingFiles();

private:
    // Empty when any raw file cannot be written; callers check for three paths.
    QStringList writeRawBracket();
    StudioDocument* openBracket(const QStringList& paths);
    // A generated 600 x 400 bracket of three exposures with `objects` moving
    // things, saved as <name>_<k>.png and opened; null when that fails.
    StudioDocument* openMovingBracket(const QString& name, quint32 seed, int objects,
                                      QList<QImage>& exposures);
    // True only when the document count fell by exactly one.
    bool closeCurrent();

    // The host's working directory (initTestCase checks the switch); m_files holds every generated
    // exposure and saved picture.
    QTemporaryDir m_home;
    QTemporaryDir m_files;
    // Closes each message box and records its text in `seen`; slots clear `seen` before an action
    // and then inspect it.
    std::unique_ptr<MessageBoxCloser> m_boxes;
    std::unique_ptr<StudioWindow> m_window;
    QList<QImage> m_bracket;      // darkest first, as generated
    QStringList m_bracketPaths;   // named so that file order is not bracket order
    // What the save chooser answers, whatever name it is offered; set before each Save or Save As.
    QString m_savePath;
};

void TestStudio::initTestCase()
{
    QVERIFY(m_home.isValid() && m_files.isValid());
    // Test mode keeps standard paths, and with them the settings cleared below, away from the
    // user's own.
    QStandardPaths::setTestModeEnabled(true);
    setStudioIdentity();
    QCoreApplication::setApplicationName(QStringLiteral("KorvoHDR Studio Test"));
    // A first run each time: the marker of the defaults and the recent list
    // live in the (test-mode) user settings, which outlive the run.
    QSettings().clear();
    // The GPU probe may tell in a box that there is no GPU.
    m_boxes = std::make_unique<MessageBoxCloser>();

    QString error;
    // The host is set up from the temporary home, the built tools folder (where the Auto Levels
    // plug-in is expected) and the action file; on failure the error explains why.
    QVERIFY2(prepareStudioHost({m_home.path(), QStringLiteral(KORVOHDR_BINARY_DIR "/bin/tools"),
                                studioActionFile()}, error),
             qPrintable(error));
    QCOMPARE(QDir::currentPath(), QDir(m_home.path()).canonicalPath());
    QVERIFY(QFileInfo::exists(QStringLiteral("settings/hdrconfig.ini")));
    // New documents then open aligned, which openMergeToggleCropSave checks through the checked
    // Align Exposures action.
    KorvoHDRConfig::setAlign(true);
    // The merges here are checked against the library's default alignment.
    setPreferredAlignModel(KorvoHDRMergeOptions::Translation);

    // 640 x 420 pixels, three exposures, seed 11; the shake of up to 4 pixels gives alignment
    // offsets to find, and the next check makes sure the generator produced some.
    BracketParameters parameters = BracketParameters::sized(640, 420, 3, 11);
    parameters.maxShake = 4;
    const SyntheticBracket bracket = generateBracket(parameters);
    QVERIFY(!bracket.expectedOffsets().isEmpty());
    m_bracket = bracket.exposures;
    // The brightest exposure comes first by name: the window orders by light.
    const QStringList names{QStringLiteral("c_dark.png"), QStringLiteral("b_middle.png"),
                            QStringLiteral("a_bright.png")};
    // Saving darkest first while prepending gives [a_bright, b_middle, c_dark]: i = 0 puts c_dark
    // in, i = 1 puts b_middle before it, i = 2 puts a_bright before both, so both name order and
    // list order are the reverse of the bracket.
    for (int i = 0; i < m_bracket.size(); ++i) {
        const QString path = m_files.filePath(names.at(i));
        QVERIFY(m_bracket.at(i).save(path));
        m_bracketPaths.prepend(path);
    }

    m_window = std::make_unique<StudioWindow>();
    // Every open dialog answers with the three bracket files and every save dialog with
    // m_savePath, so actions can be triggered without a real dialog.
    m_window->setFileChoosers([this](QWidget*) { return m_bracketPaths; },
                              [this](QWidget*, const QString&) { return m_savePath; });
    // Larger than the offscreen screen's default, as on a desktop.
    m_window->resize(1400, 900);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Boxes raised during start-up, such as the GPU probe's, are forgotten so the first slot can
    // expect none.
    m_boxes->seen.clear();
}

void TestStudio::cleanupTestCase()
{
    // The window goes first, while the box closer still exists.
    m_window.reset();
    m_boxes.reset();
}

StudioDocument* TestStudio::openBracket(const QStringList& paths)
{
    // The count taken before the opening is what tells a new document from a refused opening.
    const int before = m_window->documentCount();
    m_window->openExposures(paths);
    // Null when the merge is still running after the timeout.
    if (!QTest::qWaitFor([this] { return !m_window->isMerging(); }, kMergeTimeoutMs))
        return nullptr;
    // A refused opening adds no document, so it also comes back null;
    // refusedOpeningsOpenNoDocument relies on this.
    if (m_window->documentCount() != before + 1)
        return nullptr;
    return m_window->currentDocument();
}

StudioDocument* TestStudio::openMovingBracket(const QString& name, quint32 seed, int objects,
                                              QList<QImage>& exposures)
{
    BracketParameters parameters = BracketParameters::sized(600, 400, 3, seed);
    parameters.movingObjects = objects;
    // The exposures are handed back so the caller can merge them itself and compare.
    exposures = generateBracket(parameters).exposures;
    QStringList paths;
    for (int i = 0; i < exposures.size(); ++i) {
        paths << m_files.filePath(QStringLiteral("%1_%2.png").arg(name).arg(i));
        if (!exposures.at(i).save(paths.last()))
            return nullptr;
    }
    return openBracket(paths);
}

bool TestStudio::closeCurrent()
{
    const int before = m_window->documentCount();
    // Triggered through the window's action, as the menu would trigger it.
    StudioWindow::action(QStringLiteral("Close Current Document"))->trigger();
    return m_window->documentCount() == before - 1;
}

void TestStudio::openMergeToggleCropSave()
{
    QSignalSpy delivered(m_window.get(), &StudioWindow::mergeDelivered);
    StudioWindow::action(QStringLiteral("Open Exposures…"))->trigger();
    // The chooser's paths open one document and deliver exactly one merge; the spy counts every
    // later re-merge of this slot from here.
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, kMergeTimeoutMs);
    QCOMPARE(m_boxes->seen, QStringList());
    QCOMPARE(m_window->documentCount(), 1);
    StudioDocument* document = m_window->currentDocument();
    QVERIFY(document);
    QCOMPARE(KorvoHDRContextManager::getInstance()->getCurrentContext(), document->context());
    QVERIFY(StudioWindow::action(QStringLiteral("Save"))->isEnabled());

    // What `korvohdr merge --align --method fusion` gives for the same
    // exposures, darkest first: new documents fuse.
    KorvoHDRCanvas* canvas = document->canvas();
    // The files were handed over brightest first, yet the canvas matches the darkest-first merge,
    // so the window has put the exposures in order of light.
    const QImage aligned = merged(m_bracket, true);
    QCOMPARE(rgb32(canvas->getImage()), aligned);
    QVERIFY(StudioWindow::action(QStringLiteral("Align Exposures"))->isChecked());
    QVERIFY(StudioWindow::action(QStringLiteral("Exposure Fusion"))->isChecked());
    const QList<QPoint> offsets = document->lastMerge().report.offsets();
    QCOMPARE(offsets.size(), 3);
    // One offset per exposure, and at least one is not zero, because the bracket was generated
    // with shake.
    QVERIFY(offsets != QList<QPoint>(3, QPoint()));
    // The picture fits the canvas, which has taken its place in the window.
    QVERIFY2(canvas->width() > 640 && canvas->height() > 420, qPrintable(QStringLiteral("%1x%2 window %3x%4").arg(canvas->width()).arg(canvas->height()).arg(m_window->width()).arg(m_window->height())));

    // Alignment off: the open document is merged again at once.
    StudioWindow::action(QStringLiteral("Align Exposures"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, kMergeTimeoutMs);
    QCOMPARE(document->options().alignImages(), false);
    const QImage unaligned = merged(m_bracket, false);
    // Proves the toggle changed the merge, not only the check mark.
    QVERIFY(unaligned != aligned);
    QCOMPARE(rgb32(canvas->getImage()), unaligned);
    QCOMPARE(m_window->documentCount(), 1);

    // The weighted mean instead of fusion, at once, and back.
    StudioWindow::action(QStringLiteral("Exposure Fusion"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 3, kMergeTimeoutMs);
    QCOMPARE(document->options().method(), KorvoHDRMergeOptions::WeightedMean);
    QCOMPARE(rgb32(canvas->getImage()), merged(m_bracket, false, KorvoHDRMergeOptions::WeightedMean));
    StudioWindow::action(QStringLiteral("Exposure Fusion"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 4, kMergeTimeoutMs);
    QCOMPARE(rgb32(canvas->getImage()), unaligned);

    // Before/after shows the reference exposure and back.
    StudioWindow::action(QStringLiteral("Before/After"))->trigger();
    // The reference is the middle exposure, index 1 of three darkest first.
    QCOMPARE(rgb32(canvas->getImage()), rgb32(m_bracket.at(1)));
    StudioWindow::action(QStringLiteral("Before/After"))->trigger();
    QCOMPARE(rgb32(canvas->getImage()), unaligned);

    // At 100 % picture and canvas pixels match, so the crop edges land on
    // whole picture pixels.
    StudioWindow::action(QStringLiteral("Zoom In"))->trigger();
    StudioWindow::action(QStringLiteral("Actual Size"))->trigger();
    QCOMPARE(canvasview::currentZoomStep(canvas), canvasview::kActualSizeStep);
    StudioWindow::action(QStringLiteral("Clip"))->trigger();
    QVERIFY(canvas->isClipEnabled());
    // Canvas coordinates of the picture's top-left pixel, so the offsets added below are picture
    // pixels.
    const QPointF topLeft = -canvas->origin();
    // The left edge moves from x = 0 to 100 at mid-height, and the top edge from y = 0 to 50: 640
    // - 100 = 540 wide and 420 - 50 = 370 high, the rectangle below.
    dragCropEdge(canvas, topLeft + QPointF(0, 200), topLeft + QPointF(100, 200));
    dragCropEdge(canvas, topLeft + QPointF(300, 0), topLeft + QPointF(300, 50));
    const QRect crop(100, 50, 540, 370);
    QCOMPARE(canvas->getImage().size(), crop.size());

    m_savePath = m_files.filePath(QStringLiteral("merged.png"));
    StudioWindow::action(QStringLiteral("Save"))->trigger();
    QCOMPARE(m_boxes->seen, QStringList());
    // The file holds the crop of the shown picture, and the document now belongs to that path and
    // counts as unmodified.
    QCOMPARE(rgb32(QImage(m_savePath)), unaligned.copy(crop));
    QCOMPARE(document->savePath(), m_savePath);
    QCOMPARE(document->context()->getFileName(), m_savePath);
    QVERIFY(!document->isModified());

    // Crop mode off: the whole picture, the zoom kept through a re-merge.
    StudioWindow::action(QStringLiteral("Clip"))->trigger();
    StudioWindow::action(QStringLiteral("Align Exposures"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 5, kMergeTimeoutMs);
    QCOMPARE(rgb32(canvas->getImage()), aligned);
    QCOMPARE(canvasview::currentZoomStep(canvas), canvasview::kActualSizeStep);
    // Overwrites the same path, now with the whole aligned picture.
    StudioWindow::action(QStringLiteral("Save"))->trigger();
    QCOMPARE(rgb32(QImage(m_savePath)), aligned);

    // Double-clicking an exposure in the strip makes it the reference, which
    // before/after then shows (the first exposure is where alignment leaves it).
    auto* page = qobject_cast<DocumentPage*>(document->parent());
    QVERIFY(page);
    auto* list = page->strip()->findChild<QListWidget*>();
    QVERIFY(list && list->count() == 3);
    // The centre of the strip's first item, the darkest exposure.
    const QPoint onFirst = list->visualItemRect(list->item(0)).center();
    // A double-click is a click followed by the double-click event.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onFirst);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onFirst);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 6, kMergeTimeoutMs);
    // The double-click re-merges around the first exposure, so before/after shows the darkest
    // frame.
    QCOMPARE(document->referenceIndex(), 0);
    StudioWindow::action(QStringLiteral("Before/After"))->trigger();
    QCOMPARE(rgb32(canvas->getImage()), rgb32(m_bracket.at(0)));
    StudioWindow::action(QStringLiteral("Before/After"))->trigger();
    QCOMPARE(rgb32(canvas->getImage()), aligned);
}

void TestStudio::toolAppliesToTheMergedPicture()
{
    StudioDocument* document = m_window->currentDocument();
    QVERIFY(document);
    QAction* autoLevels = nullptr;
    // The tool actions share one action group with No Tool; Auto Levels is found by its text.
    for (QAction* a : StudioWindow::action(QStringLiteral("No Tool"))->actionGroup()->actions())
        if (a->text() == QLatin1String("Auto Levels"))
            autoLevels = a;
    QVERIFY2(autoLevels, "the sample plug-in was not loaded from bin/tools");
    // The action's data carries the tool's GUID, which is looked up across every tool type.
    IKorvoTool* tool = KorvoHDRToolManager::getInstance()->getTool(autoLevels->data().toString());
    QVERIFY(tool);

    autoLevels->trigger();
    const QImage result = document->context()->getHdrResult();
    QCOMPARE(document->context()->getCurrentTool(), tool);
    // The canvas shows the tool applied to the context's merged result, not the merge itself.
    QCOMPARE(rgb32(document->canvas()->getImage()), rgb32(tool->apply(result)));

    StudioWindow::action(QStringLiteral("No Tool"))->trigger();
    QCOMPARE(document->context()->getCurrentTool(), nullptr);
    // No Tool clears the context's tool and shows the plain merged result again.
    QCOMPARE(rgb32(document->canvas()->getImage()), rgb32(result));
}

void TestStudio::eachBracketHasItsOwnDocument()
{
    StudioDocument* first = m_window->currentDocument();
    QVERIFY(first);

    // Files dropped on the window open as one bracket.
    QMimeData files;
    QList<QUrl> urls;
    for (const QString& path : m_bracketPaths)
        urls << QUrl::fromLocalFile(path);
    files.setUrls(urls);
    const QPoint inside = m_window->rect().center();
    // The window accepts the drop only when it accepted the drag entering it, so the enter event
    // is checked first.
    QDragEnterEvent enter(inside, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(inside, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &drop);
    // The dropped bracket is the same files again, yet it opens a second document rather than
    // reusing the first.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->documentCount(), 2, kMergeTimeoutMs);
    StudioDocument* second = m_window->currentDocument();
    QVERIFY(second && second != first);
    // The newest entry of the recent list is this bracket's paths in the order the document keeps.
    QCOMPARE(recentbrackets::load().value(0), second->exposurePaths());
    KorvoHDRContextManager* contexts = KorvoHDRContextManager::getInstance();
    QCOMPARE(contexts->getCurrentContext(), second->context());
    QVERIFY(second->canvas() != first->canvas());

    // A picture shown whole stays whole as the window grows.
    KorvoHDRCanvas* canvas = second->canvas();
    const QSize pictureSize = second->picture().size();
    // Checked against the picture size, with the canvas size read after each resize.
    QVERIFY(canvasview::isFitted(canvas, pictureSize, canvas->size()));
    const QSize before = canvas->size();
    m_window->resize(m_window->width() + 300, m_window->height() + 200);
    // The layout resizes the canvas through events, hence the retrying wait.
    QTRY_VERIFY(canvas->size() != before);
    QVERIFY(canvasview::isFitted(canvas, pictureSize, canvas->size()));

    // Saved, it closes without a question, and the other document is current again.
    m_savePath = m_files.filePath(QStringLiteral("second.jpg"));
    StudioWindow::action(QStringLiteral("Save"))->trigger();
    // No crop is set on this document, so the JPEG has the picture's full size.
    QVERIFY(QImage(m_savePath).size() == pictureSize);
    // Cleared so that any question about unsaved changes on closing would show up in `seen`.
    m_boxes->seen.clear();
    StudioWindow::action(QStringLiteral("Close Current Document"))->trigger();
    QCOMPARE(m_boxes->seen, QStringList());
    QCOMPARE(m_window->documentCount(), 1);
    QCOMPARE(m_window->currentDocument(), first);
    QCOMPARE(contexts->getCurrentContext(), first->context());
}

void TestStudio::cameraFilesOpenInExposureOrderAndKeepTheirData()
{
    const QString set = QStringLiteral("stlouis-arch-night");
    const QStringList files = realBracketFiles(set); // darkest first by name
    // Skipped rather than failed when the four real frames are not available.
    if (files.size() != 4)
        QSKIP("the real brackets are not here");
    QList<QImage> exposures;
    for (const QString& path : files) {
        QImage image;
        QString error;
        QVERIFY2(KorvoHDRImageFile::read(path, image, error), qPrintable(error));
        exposures << image;
    }

    // Handed over out of order, as a file manager might drop them.
    StudioDocument* document = openBracket({files.at(2), files.at(0), files.at(3), files.at(1)});
    QVERIFY(document);
    // Whatever order they were dropped in, the document keeps the files darkest first, which here
    // is name order.
    QCOMPARE(document->exposurePaths(), files);
    QCOMPARE(rgb32(document->canvas()->getImage()), merged(exposures, true));

    m_savePath = m_files.filePath(QStringLiteral("arch.jpg"));
    StudioWindow::action(QStringLiteral("Save"))->trigger();
    QCOMPARE(m_boxes->seen, QStringList());
    // The saved JPEG carries the camera model and capture time of the reference exposure's file.
    const KorvoHDRExposureInfo source = KorvoHDRExposureInfo::fromFile(files.at(document->referenceIndex()));
    const KorvoHDRExposureInfo saved = KorvoHDRExposureInfo::fromFile(m_savePath);
    QVERIFY(!source.model().isEmpty());
    QCOMPARE(saved.model(), source.model());
    QCOMPARE(saved.captureTime(), source.captureTime());
    QVERIFY(closeCurrent());
}

// Raw frames (2 x 2 photosites a pixel of the generated exposures), named
// against their order: developed by LibRaw and ordered by their exposure times.
QStringList TestStudio::writeRawBracket()
{
    QStringList darkestFirst;
    const QStringList names{QStringLiteral("z_dark.dng"), QStringLiteral("y_middle.dng"),
                            QStringLiteral("x_bright.dng")};
    for (int i = 0; i < m_bracket.size(); ++i) {
        KorvoHDRExposureInfo exposure;
        // 0.001 * 4^i seconds: 1, 4 and 16 ms, two stops apart, darkest first.
        exposure.setExposureTime(0.001 * (1 << (2 * i)));
        const QString path = m_files.filePath(names.at(i));
        QString error;
        // Each exposure is written at 320 x 210; with 2 x 2 photosites a pixel the developed frame
        // is 640 x 420, the size the opening slot checks.
        if (!KorvoHDRRawMerge::writeSyntheticRaw(path, m_bracket.at(i).scaled(320, 210), exposure, error))
            return {};
        darkestFirst << path;
    }
    return darkestFirst;
}

void TestStudio::rawFilesOpenDevelopedInExposureOrder()
{
    const QStringList darkestFirst = writeRawBracket();
    QCOMPARE(darkestFirst.size(), 3);
    // Middle, brightest, darkest: neither name order nor handing order matches exposure order, so
    // only the exposure times can sort them.
    StudioDocument* document = openBracket({darkestFirst.at(1), darkestFirst.at(2), darkestFirst.at(0)});
    QVERIFY(document);
    QCOMPARE(document->exposurePaths(), darkestFirst);
    QCOMPARE(document->canvas()->getImage().size(), QSize(640, 420));
    m_savePath = m_files.filePath(QStringLiteral("raw-merged.png"));
    StudioWindow::action(QStringLiteral("Save"))->trigger();
    QCOMPARE(m_boxes->seen, QStringList());
    QVERIFY(QFileInfo::exists(m_savePath));
    QVERIFY(closeCurrent());
}

void TestStudio::ghostRemovalShowsItsMotionMask()
{
    QList<QImage> exposures;
    StudioDocument* document = openMovingBracket(QStringLiteral("moving"), 3, 3, exposures);
    QVERIFY(document);
    // Without ghost removal there is no mask to show.
    QVERIFY(!StudioWindow::action(QStringLiteral("Motion Mask"))->isEnabled());

    QSignalSpy delivered(m_window.get(), &StudioWindow::mergeDelivered);
    StudioWindow::action(QStringLiteral("Remove Ghosts"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, kMergeTimeoutMs);
    // The same options the document now has: fused, aligned, ghosts removed.
    KorvoHDRMergeOptions options(false, true);
    options.setMethod(KorvoHDRMergeOptions::Fusion);
    options.setDeghost(true);
    QImage expected;
    QString error;
    KorvoHDRMergeReport report;
    // The report is what gives the motion mask and the count of ghost regions.
    QVERIFY2(KorvoHDRMerge::merge(exposures, options, expected, error, &report), qPrintable(error));
    KorvoHDRCanvas* canvas = document->canvas();
    QCOMPARE(rgb32(canvas->getImage()), expected);
    const QImage mask = report.motionMask();
    QVERIFY(report.ghostRegions() > 0 && !mask.isNull());

    // The mask tints the treated regions and nothing else.
    QAction* showMask = StudioWindow::action(QStringLiteral("Motion Mask"));
    QVERIFY(showMask->isEnabled());
    showMask->trigger();
    const QImage tinted = rgb32(canvas->getImage());
    int treated = 0;
    // The mask has one byte a pixel: where it is 0 the shown picture must equal the merge, and
    // where it is 255 a pixel counts as tinted when its red rose; values in between are not
    // checked.
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* m = mask.constScanLine(y);
        for (int x = 0; x < mask.width(); ++x) {
            if (m[x] == 0)
                QCOMPARE(tinted.pixel(x, y), expected.pixel(x, y));
            else if (m[x] == 255 && qRed(tinted.pixel(x, y)) > qRed(expected.pixel(x, y)))
                ++treated;
        }
    }
    QVERIFY(treated > 0);
    // Hiding the mask restores the untinted merge exactly.
    showMask->trigger();
    QCOMPARE(rgb32(canvas->getImage()), expected);

    m_savePath = m_files.filePath(QStringLiteral("moving.png"));
    StudioWindow::action(QStringLiteral("Save"))->trigger();
    QVERIFY(closeCurrent());
}

// With 16 bits per channel chosen, a PNG or TIFF is the merge made again at
// full precision with the document's settings (ghost removal included), cut
// like the shown picture; a JPEG keeps its 8 bits.
void TestStudio::sixteenBitSavingMergesAgainAtFullPrecision()
{
    QList<QImage> exposures;
    // Seed 5 with two moving objects, so ghost removal has work to do.
    StudioDocument* document = openMovingBracket(QStringLiteral("deep"), 5, 2, exposures);
    QVERIFY(document);
    QSignalSpy delivered(m_window.get(), &StudioWindow::mergeDelivered);
    StudioWindow::action(QStringLiteral("Remove Ghosts"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, kMergeTimeoutMs);
    KorvoHDRMergeOptions options(false, true);
    options.setMethod(KorvoHDRMergeOptions::Fusion);
    options.setDeghost(true);
    // The document's options must match these for the 16-bit merge below to be the one the save
    // repeats.
    QCOMPARE(document->options(), options);
    QImage expected;
    QString error;
    // merge16() gives the full-precision result the saved TIFF is compared with.
    QVERIFY2(KorvoHDRMerge::merge16(exposures, options, expected, error), qPrintable(error));

    KorvoHDRCanvas* canvas = document->canvas();
    StudioWindow::action(QStringLiteral("Zoom In"))->trigger();
    StudioWindow::action(QStringLiteral("Actual Size"))->trigger();
    StudioWindow::action(QStringLiteral("Clip"))->trigger();
    const QPointF topLeft = -canvas->origin();
    // Only the left edge moves, from 0 to 100: 600 - 100 = 500 wide and the full 400 high.
    dragCropEdge(canvas, topLeft + QPointF(0, 200), topLeft + QPointF(100, 200));
    const QRect crop(100, 0, 500, 400);
    QCOMPARE(canvas->clipRect(), crop);

    // A global preference; it is switched off again before the slot ends so later saves stay
    // 8-bit.
    setSavesSixteenBits(true);
    m_savePath = m_files.filePath(QStringLiteral("deep.tif"));
    StudioWindow::action(QStringLiteral("Save"))->trigger();
    QCOMPARE(m_boxes->seen, QStringList());
    const QImage saved(m_savePath);
    // 64 bits a pixel, 16 for each of four channels.
    QCOMPARE(saved.depth(), 64);
    QCOMPARE(saved.convertToFormat(QImage::Format_RGBX64), expected.copy(crop));

    m_savePath = m_files.filePath(QStringLiteral("deep.jpg"));
    StudioWindow::action(QStringLiteral("Save As"))->trigger();
    // The JPEG is 32 bits a pixel even with 16 bits chosen.
    QCOMPARE(QImage(m_savePath).depth(), 32);
    setSavesSixteenBits(false);
    QVERIFY(closeCurrent());
}

// A camera's nine-frame bracket opens whole, merged and aligned like any other.
void TestStudio::nineExposuresOpenAsOneBracket()
{
    // 320 x 210 pixels, nine exposures, seed 4.
    const QList<QImage> exposures =
        generateBracket(BracketParameters::sized(320, 210, 9, 4)).exposures;
    QStringList paths;
    for (int i = 0; i < exposures.size(); ++i) {
        // nine_0 to nine_8 sort in the order generated, so the document keeps them as given.
        paths << m_files.filePath(QStringLiteral("nine_%1.png").arg(i));
        QVERIFY(exposures.at(i).save(paths.last()));
    }
    StudioDocument* document = openBracket(paths);
    QVERIFY(document);
    QCOMPARE(document->exposurePaths(), paths);
    QCOMPARE(rgb32(document->canvas()->getImage()), merged(exposures, true));
    auto* page = qobject_cast<DocumentPage*>(document->parent());
    QVERIFY(page);
    auto* strip = page->strip()->findChild<QListWidget*>();
    // One strip item for each of the nine exposures.
    QVERIFY(strip && strip->count() == 9);

    m_savePath = m_files.filePath(QStringLiteral("nine.png"));
    StudioWindow::action(QStringLiteral("Save"))->trigger();
    QVERIFY(closeCurrent());
}

void TestStudio::refusedOpeningsOpenNoDocument_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("expectedText");

    const QString notAPicture = m_files.filePath(QStringLiteral("notes.jpg"));
    // A file named like a JPEG whose contents are plain text.
    QFile file(notAPicture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    const QString other = m_files.filePath(QStringLiteral("small.png"));
    // Half the bracket's size, so it cannot join a bracket of the full-sized files.
    QVERIFY(m_bracket.first().scaled(320, 210).save(other));

    // An empty expected text leaves only the general check of the box's reason.
    QTest::newRow("one exposure") << QStringList{m_bracketPaths.first()} << QString();
    // Refused before any file is read: the missing one is not what is named.
    QTest::newRow("ten exposures") << (m_bracketPaths + m_bracketPaths + m_bracketPaths
                                       + QStringList{m_files.filePath(QStringLiteral("gone.png"))})
                                   << QStringLiteral("at most 9 exposures");
    QTest::newRow("unequal sizes") << QStringList{m_bracketPaths.first(), other} << QString();
    QTest::newRow("not a picture") << QStringList{m_bracketPaths.first(), notAPicture} << notAPicture;
    QTest::newRow("missing file") << QStringList{m_bracketPaths.first(), m_files.filePath(QStringLiteral("gone.png"))}
                                  << m_files.filePath(QStringLiteral("gone.png"));
    // Writes the raw files again, so this row does not depend on the slot that made them.
    const QStringList raw = writeRawBracket();
    QCOMPARE(raw.size(), 3);
    QTest::newRow("raw with a picture") << QStringList{raw.first(), m_bracketPaths.at(1)}
                                        << QStringLiteral("is a camera raw file");
}

void TestStudio::refusedOpeningsOpenNoDocument()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, expectedText);
    const int before = m_window->documentCount();
    m_boxes->seen.clear();
    // openBracket() gives null when no document was added.
    QVERIFY(!openBracket(paths));
    QCOMPARE(m_window->documentCount(), before);
    // Exactly one box, whose text past its first '|' must be a reason of more than 10 characters.
    QCOMPARE(m_boxes->seen.size(), 1);
    // The library's own reason, or the file that could not be read.
    QVERIFY2(m_boxes->seen.first().split(QLatin1Char('|')).value(1).size() > 10, qPrintable(m_boxes->seen.first()));
    if (!expectedText.isEmpty())
        QVERIFY2(m_boxes->seen.first().contains(QDir::toNativeSeparators(expectedText)),
                 qPrintable(m_boxes->seen.first()));
}

void TestStudio::refusedSavesKeepExistingFiles_data()
{
    QTest::addColumn<QString>("path");
    // The middle exposure, which the open document was merged from.
    QTest::newRow("over an exposure") << m_bracketPaths.at(1);
    // Under another name: a symbolic link, a path through "..".
    const QString alias = m_files.filePath(QStringLiteral("alias.png"));
    // The link and the path through ".." name the same file as the plain path, and are refused all
    // the same.
    QFile::link(m_bracketPaths.at(1), alias);
    QTest::newRow("over an exposure through a link") << alias;
    QTest::newRow("over an exposure through ..")
        << QFileInfo(m_bracketPaths.at(1)).absolutePath() + QStringLiteral("/../")
               + QFileInfo(QFileInfo(m_bracketPaths.at(1)).absolutePath()).fileName() + QLatin1Char('/')
               + QFileInfo(m_bracketPaths.at(1)).fileName();
    // Never written through a link, even one to nothing.
    const QString dangling = m_files.filePath(QStringLiteral("dangling.png"));
    // A link whose target does not exist; saving through it would create elsewhere.png, which the
    // slot checks never appears.
    QFile::link(m_files.filePath(QStringLiteral("elsewhere.png")), dangling);
    QTest::newRow("through a dangling link") << dangling;
    // GIF is a format the save refuses.
    QTest::newRow("unknown format") << m_files.filePath(QStringLiteral("merged.gif"));
    QTest::newRow("missing folder") << m_files.filePath(QStringLiteral("no/such/folder/merged.png"));
}

void TestStudio::refusedSavesKeepExistingFiles()
{
    QFETCH(QString, path);
    StudioDocument* document = m_window->currentDocument();
    QVERIFY(document);
    // Empty for a path that does not exist yet, so the comparison after the save also covers files
    // that must not be created.
    const QByteArray before = fileHash(path);
    const QString previousSavePath = document->savePath();
    m_boxes->seen.clear();

    m_savePath = path;
    // Save As asks the chooser, which answers with the row's path.
    StudioWindow::action(QStringLiteral("Save As"))->trigger();

    QCOMPARE(m_boxes->seen.size(), 1);
    QVERIFY2(m_boxes->seen.first().contains(QDir::toNativeSeparators(path)), qPrintable(m_boxes->seen.first()));
    QCOMPARE(fileHash(path), before);
    // A refused save leaves the document tied to its earlier path.
    QCOMPARE(document->savePath(), previousSavePath);
    // Nothing is left behind beside the target either.
    const QStringList leftovers = QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.gif*"),
                                                                                  QStringLiteral("*~*")});
    QCOMPARE(leftovers, QStringList());
    QVERIFY(!QFileInfo::exists(m_files.filePath(QStringLiteral("elsewhere.png"))));
}

// Creates the application and runs every private slot in order; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestStudio)
#include "tst_studio.moc"
