#include "cli/file_kind.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

FileKind fileKind(const QString& path)
{
    FileKind kind;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // A name that cannot be looked at for another reason than its absence
        // (a symbolic link loop, a folder on the way that cannot be searched)
        // is there for the user, so say why.
        if (errno != ENOENT && errno != ENOTDIR) {
            kind.exists = true;
            kind.loop = errno == ELOOP;
            kind.problem = QString::fromLocal8Bit(std::strerror(errno));
        }
        return kind;
    }
    kind.exists = true;
    kind.size = qint64(st.st_size);
    if (S_ISREG(st.st_mode)) {
        kind.regular = true;
        kind.description = QStringLiteral("a file");
    } else if (S_ISDIR(st.st_mode)) {
        kind.folder = true;
        kind.description = QStringLiteral("a folder");
    } else if (S_ISFIFO(st.st_mode)) {
        kind.description = QStringLiteral("a FIFO (named pipe)");
    } else if (S_ISCHR(st.st_mode)) {
        kind.description = QStringLiteral("a character device");
    } else if (S_ISBLK(st.st_mode)) {
        kind.description = QStringLiteral("a block device");
    } else if (S_ISSOCK(st.st_mode)) {
        kind.description = QStringLiteral("a socket");
    } else {
        kind.description = QStringLiteral("not a regular file");
    }
    return kind;
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0
        && ::stat(QFile::encodeName(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
