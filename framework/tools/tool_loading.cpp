#include "KorvoHDRToolManager.h"

#include "IKorvoTool.h"
#include "framework/tools/config_language.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibrary>
#include <QtCore/QStringList>

namespace {

// The entry points every tool plug-in exports with C linkage.
using SetInternationalFn = void (*)(QString language);
using GetInstanceNamesFn = QStringList* (*)();
using GetInstanceFn = IKorvoTool* (*)(void* reserved, QString name);

} // namespace

void KorvoHDRToolManager::loadTools()
{
    QDir dir(m_toolsPath);
    const QString language = configuredLanguage();
    dir.setNameFilters(QStringList{QStringLiteral("*.tm")});

    // A QLibrary object going out of scope does not unload its library, so
    // every tool created here stays valid for the rest of the process.
    const QFileInfoList candidates = dir.entryInfoList();
    for (const QFileInfo& candidate : candidates) {
        const QString filePath = candidate.absoluteFilePath();
        qDebug().noquote() << filePath;

        QLibrary library(filePath);
        if (!library.load())
            continue;

        if (auto setInternational = reinterpret_cast<SetInternationalFn>(library.resolve("setInternational")))
            setInternational(language);

        auto getInstance = reinterpret_cast<GetInstanceFn>(library.resolve("getInstance"));
        auto getInstanceNames = reinterpret_cast<GetInstanceNamesFn>(library.resolve("getInstanceNames"));
        if (!getInstance || !getInstanceNames)
            continue;

        const QStringList* offered = getInstanceNames();
        const QStringList names = offered ? *offered : QStringList();
        for (const QString& name : names) {
            IKorvoTool* tool = getInstance(nullptr, name);
            if (!tool)
                continue;
            tool->m_toolPath = candidate.absolutePath();
            emit loadingTool(tool->getName(), tool->getVersion(), tool->getInfo());
            regist(tool->getToolType(), tool);
        }
    }
}
