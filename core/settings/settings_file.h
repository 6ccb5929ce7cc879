#ifndef KORVOHDR_SETTINGS_FILE_H
#define KORVOHDR_SETTINGS_FILE_H

#include <QtCore/QString>
#include <QtCore/QVariant>

// "./settings/hdrconfig.ini" relative to the current directory, as ini text.
QString hdrConfigPath();

// A key of an ini file's general section as QSettings reads it, or an invalid
// value when it is missing. A value the file stores as a serialised object
// reads as missing, and no other value of the file is turned into one.
QVariant readIniValue(const QString& path, const QString& key);

// Sets one key of the file's general section as text, every other byte of the
// file kept, and replaces the file whole before returning (never a half-written
// one); creates the file's folder first when it is missing. A file that cannot
// be read is left alone. Key and value must be plain words (letters, digits,
// '.', '-', '_'; the value may be empty); anything else is not written.
void writeIniValue(const QString& path, const QString& key, const QString& value);

QVariant readHdrConfig(const QString& key);
void writeHdrConfig(const QString& key, const QString& value);

#endif // KORVOHDR_SETTINGS_FILE_H
