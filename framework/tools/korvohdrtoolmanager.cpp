/*
 * A process-wide tool registry keyed first by tool type, then by GUID. The first getInstance call
 * creates it with the given parent and installs the library translation for the configured
 * language; later parents are ignored. Tools are found by type and GUID, or by GUID alone across
 * all types, and the current tool is chosen by GUID.
 */
#include "KorvoHDRToolManager.h"

#include "IKorvoTool.h"
#include "framework/tools/config_language.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTranslator>

KorvoHDRToolManager* KorvoHDRToolManager::s_instance = nullptr;

namespace {

// The host supplies the translation as a resource; a missing one leaves the
// library's texts in English without a word.
void installLibraryTranslation()
{
    // The translator is on the heap so it outlives this function, and it is deleted only when
    // loading or installing fails. Language "en" loads ":/Resources/korvocore_en.qm", while an
    // empty language looks for "korvocore_.qm".
    auto* translator = new QTranslator;
    if (translator->load(QStringLiteral(":/Resources/korvocore_") + configuredLanguage() + QStringLiteral(".qm"))
        && QCoreApplication::installTranslator(translator)) {
        return; // stays installed for the rest of the process
    }
    delete translator;
}

} // namespace

KorvoHDRToolManager* KorvoHDRToolManager::getInstance(QObject* parent)
{
    if (!s_instance)
        s_instance = new KorvoHDRToolManager(parent);
    return s_instance;
}

KorvoHDRToolManager::KorvoHDRToolManager(QObject* parent)
    : QObject(parent)
    , m_currentTool(nullptr)
{
    installLibraryTranslation();
}

KorvoHDRToolManager::~KorvoHDRToolManager() = default;

void KorvoHDRToolManager::regist(QString type, IKorvoTool* tool)
{
    if (!tool)
        return;
    // operator[] creates the type's map on first use.
    m_tools[type].insert(tool->getGUID(), tool);
}

void KorvoHDRToolManager::regist(IKorvoTool* tool)
{
    if (!tool)
        return;
    // Registers the tool under its own getToolType().
    regist(tool->getToolType(), tool);
}

IKorvoTool* KorvoHDRToolManager::getTool(QString type, QString guid) const
{
    const auto byType = m_tools.constFind(type);
    if (byType == m_tools.constEnd())
        return nullptr;
    return byType->value(guid, nullptr);
}

IKorvoTool* KorvoHDRToolManager::getTool(QString guid) const
{
    // Types are searched in the container's order, so a GUID registered under two types returns
    // the first one found.
    for (const auto& byGuid : m_tools) {
        const auto found = byGuid.constFind(guid);
        if (found != byGuid.constEnd())
            return *found;
    }
    return nullptr;
}

QList<IKorvoTool*> KorvoHDRToolManager::getTools(QString type) const
{
    // An unknown type gives an empty map, and so an empty list.
    return m_tools.value(type).values();
}

QList<QString> KorvoHDRToolManager::getToolTypes() const
{
    return m_tools.keys();
}

IKorvoTool* KorvoHDRToolManager::setCurrentTool(QString guid)
{
    // An unknown GUID sets the current tool to null.
    m_currentTool = getTool(guid);
    return m_currentTool;
}

IKorvoTool* KorvoHDRToolManager::getCurrentTool()
{
    return m_currentTool;
}

void KorvoHDRToolManager::setToolsPath(QString path)
{
    m_toolsPath = path;
}

QString KorvoHDRToolManager::getToolsPath()
{
    return m_toolsPath;
}
