#ifndef KORVOHDRCONFIG_H
#define KORVOHDRCONFIG_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

// The settings of alignment, GPU use and interface language, kept in
// "./settings/hdrconfig.ini" below the current directory, with defaults that
// initSettings writes on the first run. Every call opens the file anew, so it
// always answers with what the file holds now.
class KORVOHDRCORE_EXPORT KorvoHDRConfig
{
public:
    // Which of the two parallel lists of supported languages languageList gives.
    // Of type int, as it always was in practice, so that every int value is a
    // valid Language: without a fixed type, a value such as 7 would lie
    // outside the enumeration's range, and reading it would be undefined.
    enum Language : int {
        LanguageCode = 0, // "en"
        LanguageName = 1  // "English"; any value other than LanguageCode acts as this
    };

    KorvoHDRConfig();
    ~KorvoHDRConfig();
    KorvoHDRConfig& operator=(const KorvoHDRConfig& other);

    static bool align();
    static void setAlign(bool on);
    // Writes the key "alignmnet", which nothing reads; align() reads "align".
    static void setAlignment(bool on);
    // False without a usable CUDA device (the first call runs the GPU probe,
    // which may show message boxes, so it belongs to the GUI thread).
    static bool useCuda();
    static void setUseCuda(bool on);
    static QString language();
    // Takes a language code or a display name; stores the code. Anything else
    // leaves the setting unchanged.
    static void setLanguage(QString language);
    static QStringList languageList(Language kind);
    // Writes the defaults (language "en", cuda and align on) once per user.
    static void initSettings();
};

#endif // KORVOHDRCONFIG_H
