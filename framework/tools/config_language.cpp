#include "framework/tools/config_language.h"

#include <QtCore/QSettings>

QString configuredLanguage()
{
    QSettings settings(QStringLiteral("./settings/config.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("language")).toString();
}
