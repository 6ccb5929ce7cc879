#ifndef KORVOHDR_INI_GENERAL_KEY_H
#define KORVOHDR_INI_GENERAL_KEY_H

#include <QtCore/QByteArray>

// Returns the ini text with `key=value` set in its general section and every
// other byte as it was: other sections, comments, line endings and values the
// settings store cannot read survive a save untouched. Every line of the
// general section that holds the key gets the new value; a missing key is
// added at the end of that section, and a missing section at the top.
// Key and value are plain words (letters, digits, '.', '-', '_'), which ini
// text holds without escapes.
QByteArray withGeneralValue(const QByteArray& iniText, const QByteArray& key, const QByteArray& value);

// Reading a general-section key through QSettings turns every value of that
// section into an object, and a value stored as a serialised one
// ("@Variant(...)", or anything escapes can spell into it) is read with the
// sizes it claims: a damaged one can ask for gigabytes. The values this
// program stores are plain text, with neither '@' nor a backslash.

// True when some general-section value holds an '@' or a backslash.
bool holdsEscapedValues(const QByteArray& iniText);

// A general section of the key's entries alone, leaving out any whose value
// holds an '@' or a backslash.
QByteArray plainGeneralEntries(const QByteArray& iniText, const QByteArray& key);

#endif // KORVOHDR_INI_GENERAL_KEY_H
