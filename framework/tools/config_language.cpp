/*
 * Reads the "language" key of the config file's general section through readIniValue; a missing or
 * serialised value gives an empty string.
 */
#include "framework/tools/config_language.h"

#include "core/settings/settings_file.h"

QString configuredLanguage()
{
    return readIniValue(QStringLiteral("./settings/config.ini"), QStringLiteral("language")).toString();
}
