/*
 * Refuses an output path before any work is done. checkOutput runs checkOutputTarget (the
 * library's own refusal, then the file's kind), then checks the extension against Qt's writable
 * formats plus dng, then runs checkOutputFolder. checkBatchFolder vets a results folder and
 * creates it when asked, and checkOutputCanHold compares the merged size with what the chosen
 * format can store. Every writability question goes through folderRefusal, which asks the file
 * system directly by opening an unnamed temporary file and falls back to permission bits.
 */
#include "cli/output_checks.h"

#include "cli/file_kind.h"

#include <KorvoHDRImageFile.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImageWriter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray formatOf(const QString& path)
{
    // Only the last suffix counts, lower-cased, so "a.tar.JPG" yields "jpg".
    return QFileInfo(path).suffix().toLower().toLatin1();
}

QString writableFormats()
{
    QStringList names;
    for (const QByteArray& f : QImageWriter::supportedImageFormats())
        names << QString::fromLatin1(f);
    return names.join(QLatin1String(", "));
}

// Asks the file system itself whether a new file can be made in `folder`: an
// unnamed temporary file, which leaves nothing behind whatever happens. Where
// the file system has no unnamed files, the permission bits answer.
QString folderRefusal(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
#ifdef O_TMPFILE
    // O_TMPFILE is given the folder path itself. Success proves a file could be created there, and
    // closing the descriptor at once leaves no name behind.
    const int fd = ::open(name.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return QString();
    }
    // These three errors mean the kernel or file system offers no unnamed files, so the access()
    // test below decides; any other errno is itself the refusal.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return QString::fromLocal8Bit(std::strerror(errno));
#endif
    // W_OK is needed to add an entry to the folder and X_OK to reach into it.
    if (::access(name.constData(), W_OK | X_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

// The largest width and height a format stores without shrinking the picture.
QSize formatLimit(const QByteArray& format)
{
    if (format == "ico" || format == "cur")
        return QSize(256, 256);
    if (format == "webp")
        return QSize(16383, 16383);
    if (format == "jpg" || format == "jpeg")
        return QSize(65500, 65500);
    // An invalid size means no limit is known, and checkOutputCanHold then applies none.
    return QSize();
}

} // namespace

bool checkOutputTarget(const QString& output, const QStringList& inputs, QString& error)
{
    // The library's rule first: a link is refused before anything follows it.
    error = KorvoHDRImageFile::outputRefusal(output, inputs);
    if (!error.isEmpty())
        return false;
    const FileKind kind = fileKind(output);
    // A missing output passes. An existing non-regular one is described by its stat problem when
    // there is one, and otherwise by its kind.
    if (kind.exists && !kind.regular) {
        // Writing replaces the file by renaming a new one over it: a device or
        // a FIFO would be replaced, not written to.
        error = QStringLiteral("%1: is %2; korvohdr writes pictures to regular files only")
                    .arg(output, kind.problem.isEmpty() ? kind.description : kind.problem);
        return false;
    }
    return true;
}

bool checkOutput(const QString& output, const QStringList& inputs, QString& error)
{
    if (!checkOutputTarget(output, inputs, error))
        return false;
    const QByteArray format = formatOf(output);
    // A DNG is what the raw merge writes (with libtiff, not through Qt).
    if (format.isEmpty() || (format != "dng" && !QImageWriter::supportedImageFormats().contains(format))) {
        error = QStringLiteral("%1: unknown picture format '%2' (korvohdr writes %3)")
                    .arg(output, QString::fromLatin1(format), writableFormats());
        return false;
    }
    return checkOutputFolder(output, error);
}

bool checkOutputFolder(const QString& output, QString& error)
{
    const QString folder = QFileInfo(output).absolutePath();
    const FileKind folderKind = fileKind(folder);
    if (!folderKind.exists) {
        error = QStringLiteral("%1: the folder %2 does not exist").arg(output, folder);
        return false;
    }
    if (!folderKind.folder) {
        error = QStringLiteral("%1: %2 is not a folder").arg(output, folder);
        return false;
    }
    const QString refusal = folderRefusal(folder);
    if (!refusal.isEmpty()) {
        error = QStringLiteral("%1: cannot write into the folder %2 (%3)").arg(output, folder, refusal);
        return false;
    }
    return true;
}

bool checkBatchFolder(const QString& folder, bool create, QString& error)
{
    const FileKind kind = fileKind(folder);
    if (kind.exists && !kind.folder) {
        error = QStringLiteral("%1: is %2, not a folder to write the results into")
                    .arg(folder, kind.problem.isEmpty() ? kind.description : kind.problem);
        return false;
    }
    if (!kind.exists) {
        if (create) {
            // mkpath also creates any missing parents, and returns false if any level cannot be
            // made.
            if (!QDir().mkpath(folder)) {
                error = QStringLiteral("%1: cannot create the folder").arg(folder);
                return false;
            }
        } else {
            // Climbs from the folder to its nearest existing ancestor, stopping at the root,
            // because that ancestor is where a new folder would have to be made. For example,
            // /a/b/c with only /a present tests /a.
            QString above = QFileInfo(folder).absoluteFilePath();
            do {
                above = QFileInfo(above).absolutePath();
            } while (!fileKind(above).exists && above != QDir::rootPath());
            const QString refusal = folderRefusal(above);
            if (!refusal.isEmpty()) {
                error = QStringLiteral("%1: cannot be created in %2 (%3)").arg(folder, above, refusal);
                return false;
            }
            // Without create, a missing folder is accepted once its ancestor is writable; nothing
            // is made here.
            return true;
        }
    }
    const QString refusal = folderRefusal(folder);
    if (!refusal.isEmpty()) {
        error = QStringLiteral("%1: cannot write into the folder (%2)").arg(folder, refusal);
        return false;
    }
    return true;
}

bool checkOutputCanHold(const QString& output, QSize size, QString& error)
{
    // An unknown size, as a header may give, is let through.
    if (!size.isValid())
        return true;
    const QByteArray format = formatOf(output);
    // side & (side - 1) is zero only for powers of two, so 64 passes, while 96 fails because
    // 1100000 & 1011111 = 1000000.
    if (format == "icns") {
        // Apple icons come in square power-of-two sizes from 16 to 1024.
        const int side = size.width();
        const bool fits = size.width() == size.height() && side >= 16 && side <= 1024
                       && (side & (side - 1)) == 0;
        if (!fits) {
            error = QStringLiteral("%1: an .icns file holds square pictures of 16, 32, ... 1024 "
                                   "pixels; the merged picture would be %2 x %3")
                        .arg(output).arg(size.width()).arg(size.height());
            return false;
        }
        return true;
    }
    const QSize limit = formatLimit(format);
    // Either side over the limit is a refusal: 20000 x 10000 as .webp fails on its width against
    // 16383.
    if (limit.isValid() && (size.width() > limit.width() || size.height() > limit.height())) {
        error = QStringLiteral("%1: a .%2 file holds at most %3 x %4 pixels; the merged picture "
                               "would be %5 x %6")
                    .arg(output, QString::fromLatin1(format))
                    .arg(limit.width()).arg(limit.height())
                    .arg(size.width()).arg(size.height());
        return false;
    }
    return true;
}
