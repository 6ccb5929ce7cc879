#ifndef KORVOHDR_STUDIO_WINDOW_H
#define KORVOHDR_STUDIO_WINDOW_H

#include "exposure_files.h"
#include "merge_runner.h"

#include <QtCore/QHash>
#include <QtWidgets/QMainWindow>

#include <functional>

class DocumentPage;
class IKorvoTool;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabWidget;
class StudioDocument;

// The main window: one tab per open bracket, menus and toolbar from the
// action definition file, the merge switches, the tools and the status bar.
// The host set-up (prepareStudioHost) must have run before it is created.
class StudioWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The file dialogs, replaceable so that the window can be driven without them.
    using OpenChooser = std::function<QStringList(QWidget* parent)>;
    using SaveChooser = std::function<QString(QWidget* parent, const QString& suggestedPath)>;

    explicit StudioWindow(QWidget* parent = nullptr);
    ~StudioWindow() override;

    void setFileChoosers(const OpenChooser& open, const SaveChooser& save);

    // Reads the files as one bracket and merges them; the document opens when
    // the merge succeeds. Problems are told in a message box.
    void openExposures(const QStringList& paths);

    StudioDocument* currentDocument() const;
    int documentCount() const;
    bool isMerging() const;
    // The action of the definition file called `name`.
    static QAction* action(const QString& name);

Q_SIGNALS:
    // A merge result reached a document (new or re-merged), or was refused.
    void mergeDelivered(quint64 key, bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildActions();
    void buildToolsMenu(QMenu* menu);
    void buildStatusBar();
    QWidget* buildWelcomePage();
    void rebuildRecentMenu();

    void chooseAndOpen();
    void mergeFinished(quint64 key, const MergeOutcome& outcome);
    void openDocument(quint64 key, const QList<Exposure>& exposures, const MergeOutcome& outcome);
    // Merges the current document again with the switches' settings and,
    // when `reference` is not negative, that exposure as the reference.
    void remergeCurrent(int reference = -1);
    bool save();
    bool saveAs();
    bool writeDocument(StudioDocument* document, const QString& path);
    bool closeDocument(DocumentPage* page);
    bool confirmDiscard(StudioDocument* document);
    void setCrop(bool on);
    void setBeforeAfter(bool on);
    void setMotionMask(bool on);
    void applyTool(QAction* toolAction);
    void zoom(const std::function<void(StudioDocument*)>& step);
    void showPreferences();
    void showAbout();

    void currentTabChanged();
    void updateDocumentUi();
    void updateZoomLabel();

    DocumentPage* currentPage() const;
    DocumentPage* pageOf(quint64 key) const;

    MergeRunner* m_runner;
    QStackedWidget* m_stack;
    QTabWidget* m_tabs;
    QMenu* m_recentMenu = nullptr;
    QActionGroup* m_toolGroup = nullptr;
    QHash<QAction*, IKorvoTool*> m_toolActions;
    QLabel* m_backendLabel;
    QLabel* m_timeLabel;
    QLabel* m_sizeLabel;
    QLabel* m_zoomLabel;
    QHash<quint64, QList<Exposure>> m_opening;
    // Why a bracket being opened is ordered by lightness rather than by its EXIF.
    QHash<quint64, QString> m_orderNotes;
    quint64 m_nextKey = 0;
    OpenChooser m_chooseOpen;
    SaveChooser m_chooseSave;
};

#endif // KORVOHDR_STUDIO_WINDOW_H
