#ifndef KORVOHDR_CONFIG_LANGUAGE_H
#define KORVOHDR_CONFIG_LANGUAGE_H

#include <QtCore/QString>

// The "language" value of "./settings/config.ini", or an empty string when
// the file or the key is missing. Both the library's translation and the tool
// plug-ins take their language from here.
QString configuredLanguage();

#endif // KORVOHDR_CONFIG_LANGUAGE_H
