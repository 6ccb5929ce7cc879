#include "core/settings/settings_file.h"

#include "core/settings/ini_general_key.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryFile>

namespace {

bool isPlainWord(const QString& text)
{
    for (const QChar c : text) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-' && c != u'_')
            return false;
    }
    return true;
}

} // namespace

QString hdrConfigPath()
{
    return QStringLiteral("./settings/hdrconfig.ini");
}

QVariant readIniValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSettings(path, QSettings::IniFormat).value(key);
    const QByteArray text = file.readAll();
    if (!holdsEscapedValues(text))
        return QSettings(path, QSettings::IniFormat).value(key);
    // QSettings reads only files: the key's own plain entries go through a
    // scratch copy, so that the rest of the section is never parsed.
    QTemporaryFile scratch(QDir::temp().filePath(QStringLiteral("korvohdr-settings-XXXXXX.ini")));
    const QByteArray entries = plainGeneralEntries(text, key.toUtf8());
    if (!scratch.open() || scratch.write(entries) != entries.size() || !scratch.flush())
        return QVariant();
    return QSettings(scratch.fileName(), QSettings::IniFormat).value(key);
}

// The file is edited as text rather than saved through QSettings: a save there
// reads back every value of the file, and a damaged "@Variant(...)" value in
// any section can claim gigabytes, or is rewritten as "@Invalid()"; here the
// rest of the file is kept byte for byte.
void writeIniValue(const QString& path, const QString& key, const QString& value)
{
    if (key.isEmpty() || !isPlainWord(key) || !isPlainWord(value) || !QDir().mkpath(QFileInfo(path).path()))
        return;
    // The same lock a QSettings save takes, so that other writers wait.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        return;

    const QFileInfo before(path);
    QByteArray text;
    if (before.exists()) {
        QFile file(path);
        if (!before.isFile() || !file.open(QIODevice::ReadOnly))
            return; // never replace what could not be read
        text = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return;
    }
    const QByteArray edited = withGeneralValue(text, key.toLatin1(), value.toLatin1());
    if (before.exists() && edited == text)
        return;
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(edited) != edited.size() || !save.commit())
        return;

    // QSettings reads a file again only when its size or time changed: an
    // edit of the same size within the same millisecond gets a later time.
    if (before.exists() && before.size() == edited.size()) {
        const QDateTime was = before.lastModified();
        QFile written(path);
        if (QFileInfo(path).lastModified() <= was && written.open(QIODevice::ReadWrite))
            written.setFileTime(was.addMSecs(1), QFileDevice::FileModificationTime);
    }
}

QVariant readHdrConfig(const QString& key)
{
    return readIniValue(hdrConfigPath(), key);
}

void writeHdrConfig(const QString& key, const QString& value)
{
    writeIniValue(hdrConfigPath(), key, value);
}
