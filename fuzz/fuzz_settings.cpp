// The settings readers fed arbitrary ini files: "settings/hdrconfig.ini"
// through the settings store, and "settings/config.ini" through the tool
// loader's language. Any text gives answers, never a crash.

#include "fuzz/fuzz_app.h"

#include <KorvoHDRConfig.h>
#include <KorvoHDRToolManager.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvohdrfuzz::startApplication();
    QDir().mkpath(QStringLiteral("settings"));
    QDir().mkpath(QStringLiteral("no-tools"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!korvohdrfuzz::writeFile(QStringLiteral("settings/hdrconfig.ini"), data, size)
        || !korvohdrfuzz::writeFile(QStringLiteral("settings/config.ini"), data, size))
        return 0;
    volatile bool align = KorvoHDRConfig::align();
    const QString language = KorvoHDRConfig::language();
    Q_UNUSED(align);
    Q_UNUSED(language);
    // Writes over what was read, as a host changing one choice would.
    KorvoHDRConfig::setAlignment(size % 2 == 0);
    KorvoHDRConfig::setLanguage(language);
    KorvoHDRToolManager* tools = KorvoHDRToolManager::getInstance();
    tools->setToolsPath(QStringLiteral("no-tools"));
    tools->loadTools();
    return 0;
}
