/*
 * Base tool with default behaviour: it starts inactive, with type "Undefined" and no context or UI
 * manager. Every event is handled by returning true. The getters return the stored fields,
 * getWidget returns null, and the undo, redo and after-undo hooks do nothing.
 */
#include "IKorvoTool.h"

#include <QtCore/QEvent>

IKorvoTool::IKorvoTool(QObject* parent)
    : QObject(parent)
    , m_uiManager(nullptr)
    , m_toolType(QStringLiteral("Undefined"))
    , m_context(nullptr)
    , m_active(false)
    , m_parent(parent)
{
}

IKorvoTool::~IKorvoTool() = default;

QString IKorvoTool::getName() const { return m_name; }
QString IKorvoTool::getToolType() const { return m_toolType; }
QString IKorvoTool::getGUID() const { return m_guid; }
QString IKorvoTool::getInfo() const { return m_info; }
QString IKorvoTool::getVersion() const { return m_version; }

bool IKorvoTool::event(QEvent*)
{
    return true;
}

QWidget* IKorvoTool::getWidget()
{
    return nullptr;
}

void IKorvoTool::toolUndo() {}
void IKorvoTool::toolRedo() {}
void IKorvoTool::afterUndo() {}

bool IKorvoTool::isActive()
{
    return m_active;
}
