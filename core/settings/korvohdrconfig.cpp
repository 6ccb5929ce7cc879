/*
 * KorvoHDRConfig holds no state of its own: its flags and language are text values in the general
 * section of the hdr config file, read and written through readHdrConfig and writeHdrConfig. Flags
 * are written as "true" or "false" and read back by exact match. initSettings writes the defaults
 * only once, guarded by a marker key kept in the application's default QSettings store.
 */
#include "KorvoHDRConfig.h"

#include "KorvoHDRGpuInfo.h"
#include "core/settings/settings_file.h"

#include <QtCore/QSettings>

namespace {

QString boolText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Only the exact text "true" is true: "True", "1" and "yes" are not.
bool readFlag(const QString& key)
{
    return readHdrConfig(key).toString() == QLatin1String("true");
}

// The marker lives in the default QSettings store, not in the hdr config file.
const char* const kInitializedKey = "ConfigInitialization";

} // namespace

KorvoHDRConfig::KorvoHDRConfig() = default;
KorvoHDRConfig::~KorvoHDRConfig() = default;
KorvoHDRConfig& KorvoHDRConfig::operator=(const KorvoHDRConfig&) = default;

bool KorvoHDRConfig::align()
{
    return readFlag(QStringLiteral("align"));
}

void KorvoHDRConfig::setAlign(bool on)
{
    writeHdrConfig(QStringLiteral("align"), boolText(on));
}

void KorvoHDRConfig::setAlignment(bool on)
{
    writeHdrConfig(QStringLiteral("alignmnet"), boolText(on));
}

bool KorvoHDRConfig::useCuda()
{
    // Without a CUDA-capable GPU this returns false whatever the file holds.
    if (!KorvoHDRGpuInfo::getInstance()->isCudaCapable())
        return false;
    return readFlag(QStringLiteral("cuda"));
}

void KorvoHDRConfig::setUseCuda(bool on)
{
    writeHdrConfig(QStringLiteral("cuda"), boolText(on));
}

QString KorvoHDRConfig::language()
{
    return readHdrConfig(QStringLiteral("language")).toString();
}

// Accepts a code, or a display name that is mapped to the code at the same position; for example,
// "English" is name 0 and writes "en". Anything else leaves the stored value unchanged.
void KorvoHDRConfig::setLanguage(QString language)
{
    const QStringList codes = languageList(LanguageCode);
    if (codes.contains(language)) {
        writeHdrConfig(QStringLiteral("language"), language);
        return;
    }
    const qsizetype index = languageList(LanguageName).indexOf(language);
    if (index >= 0 && index < codes.size())
        writeHdrConfig(QStringLiteral("language"), codes[index]);
}

// Codes and names are parallel lists matched by position, and each holds one entry.
QStringList KorvoHDRConfig::languageList(Language kind)
{
    if (kind == LanguageCode)
        return QStringList{QStringLiteral("en")};
    return QStringList{QStringLiteral("English")};
}

void KorvoHDRConfig::initSettings()
{
    {
        QSettings defaults;
        if (defaults.value(QLatin1String(kInitializedKey), QStringLiteral("false")).toString()
            == QLatin1String("true"))
            return;
        // The marker is stored and synced before the defaults are written, so later calls return
        // at once.
        defaults.setValue(QLatin1String(kInitializedKey), QStringLiteral("true"));
        defaults.sync();
    }
    // The defaults are language "en", CUDA on and alignment on.
    setLanguage(languageList(LanguageCode).first());
    setUseCuda(true);
    setAlign(true);
}
