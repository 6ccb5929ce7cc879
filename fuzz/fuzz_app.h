#ifndef KORVOHDR_FUZZ_APP_H
#define KORVOHDR_FUZZ_APP_H

// What every fuzz target needs once per process: a Qt application without a
// display, quiet (the library's warnings about bad input are expected by the
// thousand), and a scratch folder as the working directory, since the
// settings and action files are read from files.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <cstdint>
#include <cstdlib>

namespace korvohdrfuzz {

inline void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

inline QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

inline void startApplication()
{
    static int argc = 1;
    static char name[] = "korvohdr-fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietMessages);
    static QGuiApplication* app = new QGuiApplication(argc, argv); // lives as long as the process
    Q_UNUSED(app);
    if (!scratch().isValid() || !QDir::setCurrent(scratch().path()))
        std::abort();
}

inline bool writeFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

} // namespace korvohdrfuzz

#endif // KORVOHDR_FUZZ_APP_H
