/*
 * Turns a bracket away before anything is decoded. checkInputs first counts the paths, then runs
 * checkFile on each one, then reads each header's size without reading pixels, refusing any size
 * above kMaxPicturePixels. Last, it hands the collected sizes to checkSameSize. A size that a
 * header does not give stays invalid and is skipped by every comparison, so an unknown size never
 * causes a refusal by itself.
 */
#include "cli/input_checks.h"

#include "cli/file_kind.h"

#include <KorvoHDRRawMerge.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImageReader>

namespace {

QString sizeText(QSize size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

// The order of the checks matters. A missing target is first told apart as a dangling link, then
// loops and stat failures are reported before the file's kind, so a link loop never reaches the
// "not a picture file" message. Opening the file comes last and catches read refusals that the
// stat-based checks cannot see.
bool checkFile(const QString& path, QString& error)
{
    const FileKind kind = fileKind(path);
    if (!kind.exists && QFileInfo(path).isSymLink()) {
        error = QStringLiteral("%1: is a dangling symbolic link (to %2)")
                    .arg(path, QFileInfo(path).symLinkTarget());
        return false;
    }
    if (!kind.exists) {
        error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    if (kind.loop) {
        error = QStringLiteral("%1: is a symbolic-link loop (%2)").arg(path, kind.problem);
        return false;
    }
    if (!kind.problem.isEmpty()) {
        error = QStringLiteral("%1: cannot be looked at (%2)").arg(path, kind.problem);
        return false;
    }
    if (!kind.regular) {
        error = QStringLiteral("%1: is %2, not a picture file").arg(path, kind.description);
        return false;
    }
    if (kind.size == 0) {
        error = QStringLiteral("%1: the file is empty").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}

// The size the header claims, as the picture will be shown (a quarter turn
// from its EXIF orientation swaps width and height). Reads no pixels.
QSize headerSize(const QString& path)
{
    // Qt would read a raw file's first directory: its preview, or nothing.
    const QSize raw = KorvoHDRRawMerge::mosaicSize(path);
    if (raw.isValid())
        return raw;
    QImageReader reader(path);
    QSize size = reader.size();
    // For example, a 6000 x 4000 header with a quarter-turn orientation returns 4000 x 6000.
    if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

} // namespace

bool checkInputs(const QStringList& paths, QList<QSize>& sizes, QString& error)
{
    sizes.clear();
    if (paths.size() < 2 || paths.size() > kMostExposures) {
        error = QStringLiteral("You need to add 2~%1 images to merge (at most %1 exposures)")
                    .arg(kMostExposures);
        return false;
    }
    // Every file is checked before any header is read, so a missing later file is reported ahead
    // of a size problem in an earlier one.
    for (const QString& path : paths) {
        if (!checkFile(path, error))
            return false;
    }
    for (const QString& path : paths) {
        const QSize size = headerSize(path);
        // The product is taken in 64 bits so that two large int sides cannot overflow. For
        // example, 20000 x 15000 = 300,000,000 exceeds 268,435,456 and is refused, reported as 300
        // against 268 megapixels.
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels) {
            error = QStringLiteral("%1: the picture is %2 pixels (%3 megapixels), more than the "
                                   "%4 megapixels korvohdr can read")
                        .arg(path, sizeText(size))
                        .arg(qint64(size.width()) * size.height() / 1000000)
                        .arg(kMaxPicturePixels / 1000000);
            return false;
        }
        sizes.append(size);
    }
    return checkSameSize(paths, sizes, error);
}

bool checkSameSize(const QStringList& paths, const QList<QSize>& sizes, QString& error)
{
    // Each size is compared with the first one. When the first size is invalid nothing is refused,
    // and the loop stops at the shorter of the two lists.
    for (int i = 1; i < sizes.size() && i < paths.size(); ++i) {
        if (sizes[0].isValid() && sizes[i].isValid() && sizes[i] != sizes[0]) {
            error = QStringLiteral("Pictures shall be in same size. %1 is %2 pixels, but %3 is %4.")
                        .arg(paths[i], sizeText(sizes[i]), paths[0], sizeText(sizes[0]));
            return false;
        }
    }
    return true;
}
