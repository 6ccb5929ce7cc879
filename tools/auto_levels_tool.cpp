#include "auto_levels_tool.h"

#include "auto_levels.h"

AutoLevelsTool::AutoLevelsTool(QObject* parent)
    : IKorvoTool(parent)
{
    // The registry files the tool under its type and GUID; the GUID must stay
    // the same across versions so that saved references keep finding it.
    m_name = QStringLiteral("Auto Levels");
    m_toolType = QStringLiteral("Adjustment");
    m_guid = QStringLiteral("{6f0d5a7e-3b1c-4e2a-9d84-5c2b1a0e7f31}");
    m_info = tr("Stretches each colour channel to the full range, ignoring the extreme 0.5 % at both ends");
    m_version = QStringLiteral("1.0");
}

void AutoLevelsTool::activate(KorvoHDRContext* context)
{
    m_context = context;
    m_active = true;
}

void AutoLevelsTool::contextDestroyed()
{
    // The document is going away: forget it before anything can use it.
    m_context = nullptr;
    m_active = false;
}

void AutoLevelsTool::deactivate()
{
    m_context = nullptr;
    m_active = false;
}

QImage AutoLevelsTool::apply(const QImage& image)
{
    return autoLevels(image);
}
