#include "core/settings/settings_file.h"

#include <QtCore/QDir>

QString hdrConfigPath()
{
    return QStringLiteral("./settings/hdrconfig.ini");
}

std::unique_ptr<QSettings> openHdrConfig()
{
    return std::make_unique<QSettings>(hdrConfigPath(), QSettings::IniFormat);
}

void writeHdrConfig(const QString& key, const QString& value)
{
    QDir().mkpath(QStringLiteral("settings"));
    const std::unique_ptr<QSettings> settings = openHdrConfig();
    settings->setValue(key, value);
    settings->sync();
}
