// The three functions the host's loader looks up in every "*.tm" library.
// They are plain C functions so that their names stay undecorated.

#include "auto_levels_tool.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QTranslator>

namespace {

QStringList& instanceNames()
{
    // The loader copies this list and never frees it, so it lives here.
    static QStringList names{QStringLiteral("Auto Levels")};
    return names;
}

} // namespace

extern "C" {

// Called once right after loading, with the "language" value of the host's
// "./settings/config.ini" (empty when unset). A plug-in with translations of
// its own installs them here.
Q_DECL_EXPORT void setInternational(QString language)
{
    if (language.isEmpty())
        return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/autolevels_") + language + QStringLiteral(".qm"))
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
    }
}

// The names of the tools this library can create, in the order the loader
// creates them.
Q_DECL_EXPORT QStringList* getInstanceNames()
{
    return &instanceNames();
}

// Creates the tool for `name`, or returns null for a name it does not know.
// `reserved` is always null from the library's loader. The tool is handed
// over for good: the host never deletes it.
Q_DECL_EXPORT IKorvoTool* getInstance(void* reserved, QString name)
{
    Q_UNUSED(reserved);
    if (name == QLatin1String("Auto Levels"))
        return new AutoLevelsTool;
    return nullptr;
}

} // extern "C"
