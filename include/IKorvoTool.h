#ifndef IKORVOTOOL_H
#define IKORVOTOOL_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QImage>

class QEvent;
class QWidget;
class IKorvoUIManager;
class KorvoHDRContext;

// Base class of every tool that the host applies to a document. Tools live in
// plug-in libraries; the plug-in and the library must agree on this class's
// layout and virtual order, so members and virtual functions are only ever
// appended, never reordered.
//
// A derived tool fills the descriptive members in its constructor; everyone
// else reads them through the getters.
class KORVOHDRCORE_EXPORT IKorvoTool : public QObject
{
    Q_OBJECT

public:
    explicit IKorvoTool(QObject* parent);
    ~IKorvoTool() override;

    QString getName() const;
    QString getToolType() const;
    QString getGUID() const;
    QString getInfo() const;
    QString getVersion() const;

    // Swallows every event. A tool that needs timers, deferred deletion or
    // queued calls forwards those events to QObject::event itself.
    bool event(QEvent* event) override;

    // The host made this tool the current tool of the document `context`.
    virtual void activate(KorvoHDRContext* context) = 0;
    // The document the tool is attached to is being destroyed; the tool must
    // drop every reference to it.
    virtual void contextDestroyed() = 0;
    // The tool stops being the current tool.
    virtual void deactivate() = 0;
    // Runs the tool on `image` and returns the result.
    virtual QImage apply(const QImage& image) = 0;

    // The tool's option panel, or null when it has none.
    virtual QWidget* getWidget();

public Q_SLOTS:
    virtual void toolUndo();
    virtual void toolRedo();
    virtual void afterUndo();

public:
    virtual bool isActive();

protected:
    // Free for the tool's own use (for instance the host's UI manager); the
    // library never reads or sets it beyond clearing it at construction.
    IKorvoUIManager* m_uiManager;
    QString m_name;
    QString m_toolType;
    QString m_guid;
    QString m_info;
    QString m_version;
    // Absolute path of the folder that holds the tool's plug-in file, written
    // by the loader right after the tool is created.
    QString m_toolPath;
    // Free for the tool's own use (for instance the context given to
    // activate); the library never reads or sets it beyond clearing it.
    KorvoHDRContext* m_context;
    bool m_active;
    QObject* m_parent;

private:
    // The loader writes m_toolPath.
    friend class KorvoHDRToolManager;
    Q_DISABLE_COPY(IKorvoTool)
};

#endif // IKORVOTOOL_H
