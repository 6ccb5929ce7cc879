/*
 * Main window of the studio: a welcome page until the first bracket opens, then one tab per
 * document. Opening reads and sorts the files, parks them under a new key in m_opening and hands
 * the images to the MergeRunner. mergeFinished uses that key to tell a first merge, which creates
 * the tab, from a re-merge of an existing document, found through pageOf. Actions come by name
 * from an action file through the action manager, and updateDocumentUi maps the current document
 * back onto their enabled and checked states. Saving, closing a tab and quitting all pass modified
 * documents through confirmDiscard.
 */
#include "studio_window.h"

#include "action_layout.h"
#include "alignment_preference.h"
#include "canvas_view.h"
#include "document_page.h"
#include "exposure_strip.h"
#include "merge_method_preference.h"
#include "picture_saving.h"
#include "preferences_dialog.h"
#include "recent_brackets.h"
#include "studio_document.h"
#include "studio_host.h"

#include <IKorvoTool.h>
#include <KorvoHDRActionManager.h>
#include <KorvoHDRCanvas.h>
#include <KorvoHDRConfig.h>
#include <KorvoHDRContext.h>
#include <KorvoHDRContextManager.h>
#include <KorvoHDRGpuInfo.h>
#include <KorvoHDRMerge.h>
#include <KorvoHDRToolManager.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QSettings>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QCloseEvent>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// QSettings keys: the folder of the first file last opened, and the window geometry written when
// the window closes.
const QString kLastFolderKey = QStringLiteral("lastFolder");
const QString kGeometryKey = QStringLiteral("windowGeometry");

// Default open chooser: a multi-file dialog that starts in the remembered folder. Raw suffixes are
// listed in both cases so either spelling matches. Cancel returns an empty list, which
// openExposures ignores.
QStringList askExposures(QWidget* parent)
{
    QSettings settings;
    const QStringList paths = QFileDialog::getOpenFileNames(
        parent, QObject::tr("Open Exposures"), settings.value(kLastFolderKey).toString(),
        QObject::tr("Pictures and camera raw files (*.jpg *.jpeg *.png *.tif *.tiff *.webp *.bmp "
                    "*.dng *.cr2 *.cr3 *.nef *.arw *.raf *.orf *.rw2 *.pef *.srw "
                    "*.DNG *.CR2 *.CR3 *.NEF *.ARW *.RAF *.ORF *.RW2 *.PEF *.SRW);;All files (*)"));
    // Only a non-empty choice updates the remembered folder, so cancelling keeps the previous one.
    if (!paths.isEmpty())
        settings.setValue(kLastFolderKey, QFileInfo(paths.first()).absolutePath());
    return paths;
}

// Default save chooser: returns an empty string on cancel, otherwise the chosen path passed
// through withSavingExtension with the selected filter.
QString askSavePath(QWidget* parent, const QString& suggested)
{
    QFileDialog dialog(parent, QObject::tr("Save Picture"), suggested, savingFilters());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The suffix is added before the dialog's own overwrite question.
    const QString suffix = QFileInfo(suggested).suffix();
    dialog.setDefaultSuffix(suffix.isEmpty() ? QStringLiteral("jpg") : suffix);
    // When another filter is picked, the default suffix follows it: withSavingExtension is applied
    // to the dummy name "x" and the text after the last dot is kept. If that yields "x.png", the
    // suffix becomes "png".
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(withSavingExtension(QStringLiteral("x"), filter).section(QLatin1Char('.'), -1));
    });
    // Cancel and an accepted dialog with no file both give an empty string, which saveAs reads as
    // nothing to save.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return withSavingExtension(dialog.selectedFiles().first(), dialog.selectedNameFilter());
}

// Text for where the merge ran. A GPU fallback wins and names the call that failed. Otherwise the
// backend "cuda" or "emulated" maps to a GPU label, and any other name reads as CPU.
QString backendText(const MergeOutcome& merge)
{
    const KorvoHDRMergeReport& report = merge.report;
    if (report.gpuFellBack())
        return QObject::tr("CPU (the GPU failed at %1)").arg(report.failedCall());
    const QString backend = report.backend();
    if (backend == QLatin1String("cuda"))
        return QObject::tr("GPU (CUDA)");
    if (backend == QLatin1String("emulated"))
        return QObject::tr("GPU (emulated)");
    return QObject::tr("CPU");
}

// Blocks the action's signals while setting its state, so toggled listeners do not react to a
// state that only mirrors the document.
void setCheckedQuietly(QAction* action, bool on)
{
    const QSignalBlocker block(action);
    action->setChecked(on);
}

} // namespace

// m_chooseOpen and m_chooseSave start as the dialog functions above, and setFileChoosers can
// replace them. The stack holds the welcome page at index 0 and the tabs at index 1;
// currentTabChanged returns to index 0 when the last tab closes.
StudioWindow::StudioWindow(QWidget* parent)
    : QMainWindow(parent), m_runner(new MergeRunner(this)), m_stack(new QStackedWidget(this)),
      m_tabs(new QTabWidget(this)), m_chooseOpen(askExposures), m_chooseSave(askSavePath)
{
    setWindowTitle(QApplication::applicationName());
    setAcceptDrops(true);

    m_tabs->setDocumentMode(true);
    m_tabs->setTabsClosable(true);
    m_tabs->setMovable(true);
    m_stack->addWidget(buildWelcomePage());
    m_stack->addWidget(m_tabs);
    setCentralWidget(m_stack);

    // Actions and status labels are built before the updateDocumentUi call at the end, which
    // enables, checks and clears them.
    buildActions();
    buildStatusBar();

    connect(m_runner, &MergeRunner::finished, this, &StudioWindow::mergeFinished);
    connect(m_tabs, &QTabWidget::currentChanged, this, &StudioWindow::currentTabChanged);
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int index) {
        closeDocument(qobject_cast<DocumentPage*>(m_tabs->widget(index)));
    });
    // A context switch in the manager, requested by currentTabChanged, refreshes the window. That
    // is why currentTabChanged returns early when a document is current.
    connect(KorvoHDRContextManager::getInstance(), &KorvoHDRContextManager::contextChanged, this,
            &StudioWindow::updateDocumentUi);

    // Where the photographer left it; the first time, most of the screen.
    if (!restoreGeometry(QSettings().value(kGeometryKey).toByteArray())) {
        // Without saved geometry the window takes 90% of the available screen, capped at
        // 1600×1000. A screen with 1920×1040 available gives 1600×936. With no primary screen, the
        // fallback rectangle gives 1440×900.
        const QRect screen = QGuiApplication::primaryScreen()
                                 ? QGuiApplication::primaryScreen()->availableGeometry()
                                 : QRect(0, 0, 1600, 1000);
        resize(qMin(1600, screen.width() * 9 / 10), qMin(1000, screen.height() * 9 / 10));
    }
    updateDocumentUi();
}

// Deleting a page also removes its tab, so index 0 is always the next page and the loop ends when
// none are left.
StudioWindow::~StudioWindow()
{
    // Pages (and with them the contexts) go before the runner finishes, so a
    // late result finds no document and is dropped.
    while (m_tabs->count() > 0)
        delete m_tabs->widget(0);
}

// Replaces both dialogs, for example with functions that return fixed paths. Each chooser is
// called with this window as parent.
void StudioWindow::setFileChoosers(const OpenChooser& open, const SaveChooser& save)
{
    m_chooseOpen = open;
    m_chooseSave = save;
}

// Every lookup by name goes through the manager instance with an empty name, so the names used
// here must match those in the action file.
QAction* StudioWindow::action(const QString& name)
{
    return KorvoHDRActionManager::getInstance(QString())->getActionByName(name);
}

void StudioWindow::buildActions()
{
    // A layout error is only logged. The window goes on with whatever menus were built, and on()
    // skips any action it cannot find.
    const ActionLayout layout = buildActionLayout(studioActionFile(), this);
    if (!layout.error.isEmpty())
        qWarning("KorvoHDR Studio: the action file cannot be read: %s", qPrintable(layout.error));
    // The Open Recent submenu may be missing, in which case rebuildRecentMenu does nothing.
    m_recentMenu = layout.submenus.value(QStringLiteral("Open Recent"));
    if (QMenu* tools = layout.menus.value(QStringLiteral("Tools")))
        buildToolsMenu(tools);
    rebuildRecentMenu();

    // Connects a named action's triggered signal when the action exists. Slots that take a bool
    // receive the checked state, as for Clip and Full Screen.
    auto on = [this](const char* name, auto slot) {
        if (QAction* a = action(QString::fromUtf8(name)))
            connect(a, &QAction::triggered, this, slot);
    };
    on("Open Exposures…", [this] { chooseAndOpen(); });
    on("Save", [this] { save(); });
    on("Save As", [this] { saveAs(); });
    on("Close Current Document", [this] { closeDocument(currentPage()); });
    on("Quit", [this] { close(); });
    on("Clip", [this](bool checked) { setCrop(checked); });
    on("Preferences", [this] { showPreferences(); });
    on("Zoom In", [this] { zoom([](StudioDocument* d) { canvasview::zoomIn(d->canvas()); }); });
    on("Zoom Out", [this] { zoom([](StudioDocument* d) { canvasview::zoomOut(d->canvas()); }); });
    on("Fit to Window", [this] {
        zoom([](StudioDocument* d) { canvasview::fitToWindow(d->canvas(), d->picture().size()); });
    });
    on("Actual Size", [this] { zoom([](StudioDocument* d) { canvasview::actualSize(d->canvas()); }); });
    on("Before/After", [this](bool checked) { setBeforeAfter(checked); });
    on("Motion Mask", [this](bool checked) { setMotionMask(checked); });
    on("Full Screen", [this](bool checked) { checked ? showFullScreen() : showNormal(); });
    // All four merge switches rerun the current document's merge. remergeCurrent reads their
    // checked states, which a checkable QAction has already toggled when triggered fires.
    on("Align Exposures", [this] { remergeCurrent(); });
    on("Exposure Fusion", [this] { remergeCurrent(); });
    on("Remove Ghosts", [this] { remergeCurrent(); });
    on("Use GPU", [this] { remergeCurrent(); });
    on("About KorvoHDR Studio", [this] { showAbout(); });

    // The GPU switch stays in the menu without a capable GPU. updateDocumentUi keeps it disabled,
    // and this tip says why.
    if (QAction* gpu = action(QStringLiteral("Use GPU"))) {
        if (!KorvoHDRGpuInfo::getInstance()->isCudaCapable())
            gpu->setStatusTip(tr("No usable NVIDIA GPU was found; the CPU merges."));
    }
}

// Tools from every registry type are sorted by name in the user's locale and put in one exclusive
// group with No Tool, so at most one is checked. m_toolActions maps each menu action back to its
// tool for applyTool and updateDocumentUi.
void StudioWindow::buildToolsMenu(QMenu* menu)
{
    m_toolGroup = new QActionGroup(this);
    m_toolGroup->setExclusive(true);
    if (QAction* none = action(QStringLiteral("No Tool"))) {
        m_toolGroup->addAction(none);
        none->setChecked(true);
    }
    KorvoHDRToolManager* registry = KorvoHDRToolManager::getInstance();
    QList<IKorvoTool*> tools;
    for (const QString& type : registry->getToolTypes())
        tools << registry->getTools(type);
    std::sort(tools.begin(), tools.end(), [](IKorvoTool* a, IKorvoTool* b) {
        return a->getName().localeAwareCompare(b->getName()) < 0;
    });
    for (IKorvoTool* tool : tools) {
        QAction* a = menu->addAction(tool->getName());
        a->setCheckable(true);
        a->setData(tool->getGUID());
        a->setStatusTip(tool->getInfo());
        a->setToolTip(QStringLiteral("%1 %2").arg(tool->getName(), tool->getVersion()));
        m_toolGroup->addAction(a);
        m_toolActions.insert(a, tool);
    }
    // An empty registry leaves a disabled entry naming the folder that was searched.
    if (tools.isEmpty()) {
        QAction* empty = menu->addAction(tr("No tool plug-ins found in %1")
                                             .arg(QDir::toNativeSeparators(registry->getToolsPath())));
        empty->setEnabled(false);
    }
    // Any action in the group goes to applyTool, No Tool included. No Tool has no entry in
    // m_toolActions, so it arrives there as a null tool.
    connect(m_toolGroup, &QActionGroup::triggered, this, &StudioWindow::applyTool);
}

// Permanent widgets sit at the right of the status bar and stay visible while temporary messages
// show. They appear left to right in this order.
void StudioWindow::buildStatusBar()
{
    m_backendLabel = new QLabel(this);
    m_timeLabel = new QLabel(this);
    m_sizeLabel = new QLabel(this);
    m_zoomLabel = new QLabel(this);
    for (QLabel* label : {m_backendLabel, m_timeLabel, m_sizeLabel, m_zoomLabel})
        statusBar()->addPermanentWidget(label);
    m_backendLabel->setToolTip(tr("Where the last merge ran"));
    m_timeLabel->setToolTip(tr("How long the last merge took"));
}

// Shown at stack index 0 while no document is open. The stretches, 2 above and 3 below, put the
// block slightly above the middle.
QWidget* StudioWindow::buildWelcomePage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(2);
    auto* title = new QLabel(tr("Merge a bracket of exposures"), page);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(tr("Open two to nine exposures of one scene, or drop their files here.\n"
                               "KorvoHDR Studio lines them up and merges them into one picture."),
                            page);
    hint->setAlignment(Qt::AlignCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);
    auto* open = new QPushButton(tr("Open Exposures…"), page);
    open->setDefault(true);
    connect(open, &QPushButton::clicked, this, [this] { chooseAndOpen(); });
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(hint);
    layout->addSpacing(18);
    layout->addWidget(open, 0, Qt::AlignHCenter);
    layout->addStretch(3);
    return page;
}

// Rebuilt from recentbrackets::load each time, since entries are added after each opened document
// and cleared from here. Each entry captures its full path list by value. An empty list disables
// the whole submenu, so Clear List is reachable only when there are entries.
void StudioWindow::rebuildRecentMenu()
{
    if (!m_recentMenu)
        return;
    m_recentMenu->clear();
    const QList<QStringList> brackets = recentbrackets::load();
    for (const QStringList& bracket : brackets) {
        QAction* a = m_recentMenu->addAction(recentbrackets::label(bracket));
        a->setToolTip(bracket.join(QLatin1Char('\n')));
        connect(a, &QAction::triggered, this, [this, bracket] { openExposures(bracket); });
    }
    m_recentMenu->addSeparator();
    QAction* clear = m_recentMenu->addAction(tr("Clear List"));
    clear->setEnabled(!brackets.isEmpty());
    connect(clear, &QAction::triggered, this, [this] {
        recentbrackets::clear();
        rebuildRecentMenu();
    });
    m_recentMenu->setEnabled(!brackets.isEmpty());
}

// The chooser may return an empty list on cancel; openExposures then returns at once.
void StudioWindow::chooseAndOpen()
{
    openExposures(m_chooseOpen(this));
}

// First half of opening: read the files, order them darkest first, store them under a fresh key
// and start the merge. The document is only created in mergeFinished, so no tab appears unless the
// merge succeeds.
void StudioWindow::openExposures(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // The library takes brackets of two to nine exposures: saying so before
    // anything is decoded spares the wait (in its words, so in its translation).
    constexpr int mostExposures = 9;
    // Counts outside 2 to 9 are refused before any file is read. For example, ten files give the
    // warning and nothing is decoded.
    if (paths.size() < 2 || paths.size() > mostExposures) {
        QMessageBox::warning(this, tr("Cannot merge the exposures"),
                             QObject::tr("You need to add 2~%1 images to merge (at most %1 exposures)")
                                 .arg(mostExposures));
        return;
    }
    QList<Exposure> exposures;
    QString error;
    {
        // The wait cursor covers only the synchronous read. It is restored before any message box.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        statusBar()->showMessage(tr("Reading %n exposure(s)…", nullptr, int(paths.size())));
        const bool read = readExposures(paths, exposures, error);
        QGuiApplication::restoreOverrideCursor();
        if (!read) {
            statusBar()->clearMessage();
            QMessageBox::warning(this, tr("Cannot open the exposures"), error);
            return;
        }
    }
    // The note is kept under the same key as the exposures, so mergeFinished can show it once the
    // merge succeeds.
    QString orderNote;
    sortDarkestFirst(exposures, &orderNote);

    // Each opening takes a new key. A document keeps that key for its later re-merges, and this is
    // how mergeFinished tells a first merge from a re-merge.
    const quint64 key = ++m_nextKey;
    m_opening.insert(key, exposures);
    if (!orderNote.isEmpty())
        m_orderNotes.insert(key, orderNote);
    QList<QImage> images;
    for (const Exposure& e : exposures)
        images << e.image;
    // A new document takes GPU use and alignment from the stored configuration, and the method and
    // align model from the preferences. Later re-merges take these from the window's switches.
    KorvoHDRMergeOptions options(KorvoHDRConfig::useCuda(), KorvoHDRConfig::align());
    options.setMethod(fusesNewDocuments() ? KorvoHDRMergeOptions::Fusion : KorvoHDRMergeOptions::WeightedMean);
    options.setAlignModel(preferredAlignModel());
    statusBar()->showMessage(tr("Merging %n exposure(s)…", nullptr, int(images.size())));
    m_runner->start(key, images, options);
}

// Results arrive by key. A key still in m_opening is a first merge: it creates the document on
// success, or lists the file paths on failure. Any other key is a re-merge of an existing
// document.
void StudioWindow::mergeFinished(quint64 key, const MergeOutcome& outcome)
{
    statusBar()->clearMessage();
    if (m_opening.contains(key)) {
        const QList<Exposure> exposures = m_opening.take(key);
        if (!outcome.ok) {
            QStringList names;
            for (const Exposure& e : exposures)
                names << QDir::toNativeSeparators(e.path);
            QMessageBox box(QMessageBox::Warning, tr("Cannot merge the exposures"), outcome.error,
                            QMessageBox::Ok, this);
            box.setDetailedText(names.join(QLatin1Char('\n')));
            box.exec();
        } else {
            openDocument(key, exposures, outcome);
            const QString note = m_orderNotes.value(key);
            if (!note.isEmpty())
                statusBar()->showMessage(tr("Ordered by lightness: %1").arg(note), 15000);
        }
        // The note is dropped on success and on failure alike, so no entry outlives its key.
        m_orderNotes.remove(key);
        // Emitted for both outcomes of a first merge, with its key and whether it succeeded.
        Q_EMIT mergeDelivered(key, outcome.ok);
        return;
    }

    // A late result for a closed tab returns here without emitting mergeDelivered.
    DocumentPage* page = pageOf(key);
    if (!page) // closed while its merge ran
        return;
    // A failed re-merge keeps the previous outcome. updateDocumentUi then sets the switches back
    // to the options of the last successful merge.
    if (outcome.ok) {
        page->document()->setMergeOutcome(outcome);
    } else {
        QMessageBox::warning(this, tr("Cannot merge with these settings"),
                             tr("%1\nThe picture stays as it was.").arg(outcome.error));
    }
    updateDocumentUi();
    Q_EMIT mergeDelivered(key, outcome.ok);
}

// Creates the tab for a first merge. The page gets the four switch actions. The canvas is watched
// by eventFilter for wheel, resize and Escape, and choosing a reference in the strip re-merges
// with that index.
void StudioWindow::openDocument(quint64 key, const QList<Exposure>& exposures, const MergeOutcome& outcome)
{
    QList<QAction*> switches;
    for (const char* name : {"Align Exposures", "Exposure Fusion", "Remove Ghosts", "Use GPU"})
        if (QAction* a = action(QString::fromUtf8(name)))
            switches << a;
    auto* page = new DocumentPage(switches, m_tabs);
    auto* document = new StudioDocument(key, exposures, page->canvas());
    page->setDocument(document);
    // Registered with the manager so currentTabChanged can look up its index.
    KorvoHDRContextManager::getInstance()->addContext(document->context());
    connect(document, &StudioDocument::changed, this, &StudioWindow::updateDocumentUi);
    page->canvas()->installEventFilter(this);
    connect(page->strip(), &ExposureStrip::referenceChosen, this, [this](int index) { remergeCurrent(index); });

    m_stack->setCurrentWidget(m_tabs);
    m_tabs->setCurrentIndex(m_tabs->addTab(page, document->title()));
    // The canvas fits a picture to its size at the moment it gets it, so the
    // page is laid out first.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    document->setMergeOutcome(outcome);

    QStringList paths;
    for (const Exposure& e : exposures)
        paths << e.path;
    // The bracket enters the recent list only after its merge succeeded, with paths in
    // darkest-first order.
    recentbrackets::add(paths);
    rebuildRecentMenu();
    updateDocumentUi();
}

// Re-merges the current document from its last options. A non-negative reference replaces the
// reference exposure, and the four switches replace their settings. The result comes back through
// mergeFinished under the document's key.
void StudioWindow::remergeCurrent(int reference)
{
    StudioDocument* document = currentDocument();
    if (!document)
        return;
    KorvoHDRMergeOptions options = document->options();
    if (reference >= 0)
        options.setReferenceExposure(reference);
    options.setAlignImages(action(QStringLiteral("Align Exposures"))->isChecked());
    options.setDeghost(action(QStringLiteral("Remove Ghosts"))->isChecked());
    options.setMethod(action(QStringLiteral("Exposure Fusion"))->isChecked() ? KorvoHDRMergeOptions::Fusion
                                                                           : KorvoHDRMergeOptions::WeightedMean);
    options.setUseGpu(action(QStringLiteral("Use GPU"))->isChecked());
    statusBar()->showMessage(tr("Merging…"));
    m_runner->start(document->key(), document->images(), options);
}

// Writes to the known path, or asks for one through saveAs the first time. The result tells
// confirmDiscard whether the document may be dropped.
bool StudioWindow::save()
{
    StudioDocument* document = currentDocument();
    if (!document)
        return false;
    if (document->savePath().isEmpty())
        return saveAs();
    return writeDocument(document, document->savePath());
}

bool StudioWindow::saveAs()
{
    StudioDocument* document = currentDocument();
    if (!document)
        return false;
    // An empty answer means cancel and returns false, which also cancels a pending close.
    const QString path = m_chooseSave(this, document->suggestedSavePath());
    if (path.isEmpty())
        return false;
    return writeDocument(document, path);
}

// Checks the target, re-merges at 16 bits when that applies, then writes with the reference
// exposure's colour space and metadata paths. Every failure shows a critical box and returns false
// before markSaved.
bool StudioWindow::writeDocument(StudioDocument* document, const QString& path)
{
    KorvoHDRCanvas* canvas = document->canvas();
    // In crop mode the canvas shows the picture itself and gives its cropped part.
    QImage picture = canvas->isClipEnabled() ? canvas->getImage() : document->picture();
    // The picture keeps the camera's data and profile of the reference exposure.
    const Exposure& reference = document->exposures().at(document->referenceIndex());
    QString error;
    QString warning;
    // Refused before the 16-bit merge is made again for it.
    if (!canSaveTo(path, document->exposurePaths(), error)) {
        QMessageBox::critical(this, tr("Cannot save the picture"), error);
        return false;
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // PNG and TIFF at 16 bits: the merge made again at full precision with the
    // document's settings, cut like the shown picture. A tool's result has
    // only its 8 bits.
    int depth = 8;
    // All three must hold: the 16-bit preference, a path that holdsSixteenBits accepts, and no
    // tool applied. Any other case is written at 8 bits.
    if (savesSixteenBits() && holdsSixteenBits(path) && document->tool() == nullptr) {
        QImage deep;
        if (!KorvoHDRMerge::merge16(document->images(), document->options(), deep, error)) {
            QGuiApplication::restoreOverrideCursor();
            QMessageBox::critical(this, tr("Cannot save the picture"), error);
            return false;
        }
        // clipRect cuts the deep picture the same way the canvas cuts the shown one.
        picture = canvas->isClipEnabled() ? deep.copy(canvas->clipRect()) : deep;
        depth = 16;
    }
    const bool saved = savePicture(path, picture, reference.image.colorSpace(), reference.path,
                                   document->exposurePaths(), error, warning, depth);
    // Restored before any box, on every path that set it.
    QGuiApplication::restoreOverrideCursor();
    if (!saved) {
        QMessageBox::critical(this, tr("Cannot save the picture"), error);
        return false;
    }
    // A warning means the file was written without some metadata; the document still counts as
    // saved.
    if (!warning.isEmpty())
        QMessageBox::warning(this, tr("Saved without some metadata"), warning);
    document->markSaved(path);
    statusBar()->showMessage(tr("Saved %1 (%2 × %3, %4 bits per channel)")
                                 .arg(QDir::toNativeSeparators(path))
                                 .arg(picture.width())
                                 .arg(picture.height())
                                 .arg(depth),
                             8000);
    return true;
}

// Returns true when the document may go: nothing is unsaved, the user discards, or the save
// succeeds. Cancel, or a cancelled or failed save, returns false.
bool StudioWindow::confirmDiscard(StudioDocument* document)
{
    if (!document || !document->isModified())
        return true;
    const auto answer = QMessageBox::question(
        this, tr("Unsaved picture"), tr("The picture of %1 has not been saved.").arg(document->title()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Discard)
        return true;
    if (answer == QMessageBox::Save) {
        // save works on the current tab, so the document's parent page is made current first.
        m_tabs->setCurrentWidget(qobject_cast<QWidget*>(document->parent()));
        return save();
    }
    return false;
}

// A null page or a refused discard changes nothing and returns false.
bool StudioWindow::closeDocument(DocumentPage* page)
{
    if (!page || !confirmDiscard(page->document()))
        return false;
    m_tabs->removeTab(m_tabs->indexOf(page));
    // The context leaves the manager's list as it is destroyed with the page.
    delete page;
    // Runs after the delete so the window reflects the tabs that remain, returning to the welcome
    // page when none are left.
    currentTabChanged();
    return true;
}

// Turning crop on forces the plain picture view, since the canvas crops the picture itself.
// Turning it off leaves the view unchanged.
void StudioWindow::setCrop(bool on)
{
    StudioDocument* document = currentDocument();
    if (!document)
        return;
    if (on)
        document->setView(StudioDocument::View::Picture);
    KorvoHDRCanvas* canvas = document->canvas();
    canvas->setClipEnable(on);
    canvas->update();
    updateDocumentUi();
}

// Before/After and Motion Mask share one view setting. Switching one on replaces the other, and
// updateDocumentUi unchecks the one no longer shown. Turning either off returns to Picture.
void StudioWindow::setBeforeAfter(bool on)
{
    if (StudioDocument* document = currentDocument())
        document->setView(on ? StudioDocument::View::Before : StudioDocument::View::Picture);
    updateDocumentUi();
}

void StudioWindow::setMotionMask(bool on)
{
    if (StudioDocument* document = currentDocument())
        document->setView(on ? StudioDocument::View::MotionMask : StudioDocument::View::Picture);
    updateDocumentUi();
}

// The tool runs synchronously under the wait cursor. The manager's current tool is set by GUID, or
// to an empty string for No Tool.
void StudioWindow::applyTool(QAction* toolAction)
{
    StudioDocument* document = currentDocument();
    if (!document)
        return;
    IKorvoTool* tool = m_toolActions.value(toolAction);
    KorvoHDRToolManager::getInstance()->setCurrentTool(tool ? tool->getGUID() : QString());
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    document->setTool(tool);
    QGuiApplication::restoreOverrideCursor();
    if (document->picture().isNull()) {
        // A plug-in that gives nothing back must not leave the document without a picture.
        document->setTool(nullptr);
        QMessageBox::warning(this, tr("The tool failed"),
                             tr("%1 gave no picture; the merged picture is shown.").arg(tool->getName()));
        updateDocumentUi();
        return;
    }
    // No Tool arrives as a null tool and is reported as the merged picture.
    statusBar()->showMessage(tool ? tr("%1 applied").arg(tool->getName()) : tr("Merged picture without tool"),
                             5000);
}

// Runs a zoom step only when a document is open, then refreshes the zoom label.
void StudioWindow::zoom(const std::function<void(StudioDocument*)>& step)
{
    if (StudioDocument* document = currentDocument()) {
        step(document);
        updateZoomLabel();
    }
}

void StudioWindow::showPreferences()
{
    PreferencesDialog dialog(this);
    dialog.exec();
}

void StudioWindow::showAbout()
{
    QMessageBox::about(this, tr("About KorvoHDR Studio"),
                       tr("<h3>KorvoHDR Studio %1</h3>"
                          "<p>Merges bracketed exposures into one well-exposed picture, after lining "
                          "them up, on the CPU or an NVIDIA GPU.</p>"
                          "<p>Built with Qt %2.</p>")
                           .arg(QApplication::applicationVersion(), QString::fromLatin1(qVersion())));
}

// Null on the welcome page, or when the current widget is not a DocumentPage.
DocumentPage* StudioWindow::currentPage() const
{
    return qobject_cast<DocumentPage*>(m_tabs->currentWidget());
}

// Linear search of the tabs by document key. It returns null once the document's tab has closed,
// which is how mergeFinished drops late results.
DocumentPage* StudioWindow::pageOf(quint64 key) const
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        auto* page = qobject_cast<DocumentPage*>(m_tabs->widget(i));
        if (page && page->document() && page->document()->key() == key)
            return page;
    }
    return nullptr;
}

StudioDocument* StudioWindow::currentDocument() const
{
    DocumentPage* page = currentPage();
    return page ? page->document() : nullptr;
}

int StudioWindow::documentCount() const
{
    return m_tabs->count();
}

bool StudioWindow::isMerging() const
{
    return m_runner->isBusy();
}

// Makes the manager's current context follow the tab. With no document and no tabs left, the
// welcome page comes back.
void StudioWindow::currentTabChanged()
{
    KorvoHDRContextManager* contexts = KorvoHDRContextManager::getInstance();
    if (StudioDocument* document = currentDocument()) {
        contexts->setCurrentContext(contexts->indexOfContext(document->context()));
        return; // contextChanged updates the window
    }
    if (m_tabs->count() == 0)
        m_stack->setCurrentIndex(0);
    updateDocumentUi();
}

// The one place that maps the current document onto the window: enabled states, quietly set
// checked states, tab and window titles, and status labels. With no document, everything
// document-specific is disabled, unchecked and cleared.
void StudioWindow::updateDocumentUi()
{
    StudioDocument* document = currentDocument();
    const bool open = document != nullptr;
    KorvoHDRActionManager* actions = KorvoHDRActionManager::getInstance(QString());
    // Save also needs the context to report that it can be saved.
    actions->setEnabled(QStringLiteral("Save"), open && document->context()->isSaveAble());
    for (const char* name : {"Save As", "Close Current Document", "Clip", "Zoom In", "Zoom Out",
                             "Fit to Window", "Actual Size", "Before/After", "Align Exposures",
                             "Exposure Fusion", "Remove Ghosts", "No Tool"})
        actions->setEnabled(QString::fromUtf8(name), open);
    actions->setEnabled(QStringLiteral("Use GPU"), open && KorvoHDRGpuInfo::getInstance()->isCudaCapable());
    actions->setEnabled(QStringLiteral("Motion Mask"), open && document->hasMotionMask());
    // Tool actions follow the same rule as No Tool: enabled only while a document is open.
    for (QAction* toolAction : m_toolActions.keys())
        toolAction->setEnabled(open);

    // Every tab is retitled, not just the current one, so the " *" mark is correct on all of them.
    for (int i = 0; i < m_tabs->count(); ++i) {
        auto* page = qobject_cast<DocumentPage*>(m_tabs->widget(i));
        if (page && page->document())
            m_tabs->setTabText(i, page->document()->title()
                                      + (page->document()->isModified() ? QStringLiteral(" *") : QString()));
    }

    if (!open) {
        for (const char* name : {"Clip", "Before/After", "Motion Mask"})
            setCheckedQuietly(action(QString::fromUtf8(name)), false);
        setWindowTitle(QApplication::applicationName());
        for (QLabel* label : {m_backendLabel, m_timeLabel, m_sizeLabel, m_zoomLabel})
            label->clear();
        return;
    }

    // Switch states come from the options the last successful merge used, not from the actions'
    // previous state, so a failed re-merge visibly reverts them.
    const MergeOutcome& merge = document->lastMerge();
    setCheckedQuietly(action(QStringLiteral("Align Exposures")), merge.options.alignImages());
    setCheckedQuietly(action(QStringLiteral("Exposure Fusion")),
                      merge.options.method() == KorvoHDRMergeOptions::Fusion);
    setCheckedQuietly(action(QStringLiteral("Remove Ghosts")), merge.options.deghost());
    setCheckedQuietly(action(QStringLiteral("Use GPU")), merge.options.useGpu());
    setCheckedQuietly(action(QStringLiteral("Clip")), document->canvas()->isClipEnabled());
    setCheckedQuietly(action(QStringLiteral("Before/After")), document->view() == StudioDocument::View::Before);
    setCheckedQuietly(action(QStringLiteral("Motion Mask")),
                      document->view() == StudioDocument::View::MotionMask);
    // The action whose tool matches the document's tool gets checked, and No Tool when none
    // matches. Switching tabs therefore shows each document's own tool.
    QAction* toolAction = action(QStringLiteral("No Tool"));
    for (auto it = m_toolActions.cbegin(); it != m_toolActions.cend(); ++it)
        if (it.value() == document->tool())
            toolAction = it.key();
    if (toolAction)
        setCheckedQuietly(toolAction, true);

    // The file name replaces the document title once saved. For example, after saving to
    // /x/sunset.tif the window title begins "sunset.tif".
    const QString name = document->savePath().isEmpty() ? document->title()
                                                        : QFileInfo(document->savePath()).fileName();
    setWindowTitle(QStringLiteral("%1%2 — %3")
                       .arg(name, document->isModified() ? QStringLiteral(" *") : QString(),
                            QApplication::applicationName()));
    m_backendLabel->setText(backendText(merge));
    // Total time on the label, per-stage times in its tooltip.
    m_timeLabel->setText(tr("%1 ms").arg(merge.elapsedMs));
    m_timeLabel->setToolTip(tr("Last merge: alignment %1 ms, combination %2 ms, ghost removal %3 ms")
                                .arg(merge.report.stageMs(KorvoHDRMergeReport::AlignStage))
                                .arg(merge.report.stageMs(KorvoHDRMergeReport::CombineStage))
                                .arg(merge.report.stageMs(KorvoHDRMergeReport::DeghostStage)));
    m_sizeLabel->setText(tr("%1 × %2").arg(merge.result.width()).arg(merge.result.height()));
    updateZoomLabel();
}

// Shows the current zoom step's factor as a percentage. For example, a factor of 0.5 shows "50 %".
void StudioWindow::updateZoomLabel()
{
    StudioDocument* document = currentDocument();
    if (!document || document->picture().isNull()) {
        m_zoomLabel->clear();
        return;
    }
    const int step = canvasview::currentZoomStep(document->canvas());
    m_zoomLabel->setText(tr("%1 %").arg(qRound(canvasview::zoomFactor(step) * 100)));
}

// Handles only the current document's canvas; every other object and event goes to the base class.
bool StudioWindow::eventFilter(QObject* watched, QEvent* event)
{
    StudioDocument* document = currentDocument();
    if (!document || watched != document->canvas())
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::Wheel) {
        // The canvas zooms with the wheel by itself; the label follows once it has.
        QMetaObject::invokeMethod(this, &StudioWindow::updateZoomLabel, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Resize) {
        // The canvas keeps zoom and offset when it is resized. A picture shown
        // whole stays whole (and centred) as the window grows or shrinks.
        const auto* resize = static_cast<QResizeEvent*>(event);
        const QSize pictureSize = document->picture().size();
        // Refits only when the picture was fitted at the old size. The first resize has an invalid
        // old size, so it is never taken as fitted.
        if (resize->oldSize().isValid() && canvasview::isFitted(document->canvas(), pictureSize, resize->oldSize())) {
            canvasview::fitToWindow(document->canvas(), pictureSize);
            QMetaObject::invokeMethod(this, &StudioWindow::updateZoomLabel, Qt::QueuedConnection);
        }
    } else if (event->type() == QEvent::KeyPress
               && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
               && document->canvas()->isClipEnabled()) {
        // Escape leaves crop mode through the action, so its checked state and setCrop stay in
        // step. The key is consumed.
        action(QStringLiteral("Clip"))->trigger();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Each modified tab is made current and asked about in turn. One Cancel keeps the window open, and
// the remaining tabs are not asked. Geometry is saved only when closing goes ahead.
void StudioWindow::closeEvent(QCloseEvent* event)
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        auto* page = qobject_cast<DocumentPage*>(m_tabs->widget(i));
        if (page && page->document() && page->document()->isModified()) {
            m_tabs->setCurrentIndex(i);
            if (!confirmDiscard(page->document())) {
                event->ignore();
                return;
            }
        }
    }
    QSettings().setValue(kGeometryKey, saveGeometry());
    event->accept();
}

// A drop is accepted only when every URL is a local file. A mix that includes a web link is
// refused as a whole.
void StudioWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl& u) { return u.isLocalFile(); }))
        event->acceptProposedAction();
}

// Non-local URLs are skipped here too, and openExposures then checks the count.
void StudioWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    // Opening runs a merge and may show message boxes: not inside the drop.
    QMetaObject::invokeMethod(this, [this, paths] { openExposures(paths); }, Qt::QueuedConnection);
}
