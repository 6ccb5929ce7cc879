#ifndef KORVOHDR_TESTS_SETTINGS_SANDBOX_H
#define KORVOHDR_TESTS_SETTINGS_SANDBOX_H

// Runs a settings test in a temporary working directory, with the application's
// default settings redirected into it, so that the real user's settings and
// the source tree are never touched.

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

class SettingsSandbox
{
public:
    SettingsSandbox()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("KorvoHDRTests"));
        QCoreApplication::setApplicationName(QStringLiteral("settings-sandbox"));
        const QString defaults = m_dir.filePath(QStringLiteral("user-config"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, defaults);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, defaults);
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }

    ~SettingsSandbox() { QDir::setCurrent(m_previous); }

    bool isValid() const { return m_dir.isValid(); }

    // A fresh start: no "./settings" folder and no first-run marker.
    void clear()
    {
        QDir(m_dir.filePath(QStringLiteral("settings"))).removeRecursively();
        QSettings defaults;
        defaults.clear();
        defaults.sync();
    }

    // The ini file's raw text, or a null string when it does not exist.
    static QString fileText()
    {
        QFile file(QStringLiteral("settings/hdrconfig.ini"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

    // Writes the file as an editor would. QSettings re-reads a file only when its
    // size or time changed, so each write gets a time of its own.
    static void writeFileText(const QString& text)
    {
        static int writes = 0;
        QDir().mkpath(QStringLiteral("settings"));
        QFile file(QStringLiteral("settings/hdrconfig.ini"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(text.toUtf8());
            file.flush();
            file.setFileTime(QDateTime::currentDateTime().addSecs(++writes),
                             QFileDevice::FileModificationTime);
        }
    }

    // Where the redirected default settings live.
    static QString defaultsFile() { return QSettings().fileName(); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

#endif // KORVOHDR_TESTS_SETTINGS_SANDBOX_H
