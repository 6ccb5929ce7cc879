#ifndef KORVOHDR_SETTINGS_FILE_H
#define KORVOHDR_SETTINGS_FILE_H

#include <QtCore/QSettings>
#include <QtCore/QString>

#include <memory>

// "./settings/hdrconfig.ini" relative to the current directory, as ini text.
QString hdrConfigPath();

// Opens the settings file for reading.
std::unique_ptr<QSettings> openHdrConfig();

// Writes one key as text and flushes it to the file before returning; creates
// "./settings" first when it is missing.
void writeHdrConfig(const QString& key, const QString& value);

#endif // KORVOHDR_SETTINGS_FILE_H
