#include "studio_host.h"

#include "core/settings/settings_file.h"

#include <KorvoHDRActionManager.h>
#include <KorvoHDRConfig.h>
#include <KorvoHDRToolManager.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTranslator>

void setStudioIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("KorvoHDR"));
    QCoreApplication::setApplicationName(QStringLiteral("KorvoHDR Studio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVOHDR_STUDIO_VERSION));
}

QString defaultStudioHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString defaultToolsDir()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString beside = programDir.filePath(QStringLiteral("tools"));
    if (QFileInfo(beside).isDir())
        return beside;
    return QDir::cleanPath(programDir.filePath(QStringLiteral(KORVOHDR_STUDIO_INSTALLED_TOOLS)));
}

QString studioActionFile()
{
    return QStringLiteral(":/KorvoHDRStudio/actions.xml");
}

void syncToolLanguage()
{
    writeIniValue(QStringLiteral("./settings/config.ini"), QStringLiteral("language"), KorvoHDRConfig::language());
}

namespace {

// The program's own texts; the library's are installed by the tool registry.
void installProgramTranslation(const QString& language)
{
    if (language.isEmpty())
        return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral(":/KorvoHDRStudio/i18n/korvohdr-studio_") + language
                         + QStringLiteral(".qm")))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

bool prepareStudioHost(const StudioHostSetup& setup, QString& error)
{
    // The library keeps its settings in "./settings", relative to the current
    // directory, so the program makes its own data folder current.
    if (!QDir().mkpath(setup.homeDir) || !QDir::setCurrent(setup.homeDir)) {
        error = QCoreApplication::translate("StudioHost", "Cannot use the folder %1 for the settings.")
                    .arg(QDir::toNativeSeparators(setup.homeDir));
        return false;
    }
    QDir().mkpath(QStringLiteral("settings"));
    KorvoHDRConfig::initSettings();
    syncToolLanguage();
    installProgramTranslation(KorvoHDRConfig::language());

    // The registry's first creation installs the library's translation, so it
    // comes before anything of the library produces text.
    KorvoHDRToolManager* tools = KorvoHDRToolManager::getInstance(QCoreApplication::instance());
    // The action file is named by the first call, before any document exists.
    KorvoHDRActionManager::getInstance(setup.actionFile);

    tools->setToolsPath(setup.toolsDir);
    tools->loadTools();
    return true;
}
