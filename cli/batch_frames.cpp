/*
 * Turns the batch's inputs into frames in two passes. collectPictureFiles expands each folder one
 * level through readdir, keeps each file once by its canonical path, and records every skipped
 * entry with a reason. readFrameFacts then reads each file's header size and EXIF side by side,
 * writing into per-index slots, so the frames keep the files' order. Refusals are appended to
 * leftOut only after the parallel pass, so their order does not depend on thread timing. The fault
 * flag on each left-out entry separates files that looked like frames from files that are only
 * named.
 */
#include "cli/batch_frames.h"

#include "cli/concurrent_jobs.h"
#include "cli/escaped_bytes.h"
#include "cli/file_kind.h"

#include <KorvoHDRRawMerge.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStringDecoder>
#include <QtGui/QImageIOHandler>
#include <QtGui/QImageReader>

#include <algorithm>
#include <dirent.h>
#include <vector>

namespace {

// Suffixes are compared after lowercasing, so "IMG_1.JPG" matches "jpg"; a name with no extension
// has an empty suffix and never matches.
const QStringList kPictureSuffixes{"jpg", "jpeg", "png", "tif", "tiff", "webp",
                                   // camera raw files
                                   "dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2", "pef", "srw"};

bool hasPictureSuffix(const QString& name)
{
    return kPictureSuffixes.contains(QFileInfo(name).suffix().toLower());
}

// The name's bytes as text, or an empty string when they are not UTF-8: such
// a name could only be passed on with its bytes replaced, naming another file.
QString utf8Name(const QByteArray& bytes)
{
    // A stateless decoder treats each name on its own, and hasError afterwards catches invalid
    // sequences that decoding would otherwise replace silently.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// Why a folder entry or an input that is not a regular file is not a frame.
QString notAFileReason(const QString& path, const FileKind& kind)
{
    // isSymLink looks at the entry itself rather than what it points to, which is what tells a
    // dangling link apart from a file that does not exist.
    const QFileInfo info(path);
    if (info.isSymLink() && !kind.exists)
        return QStringLiteral("a dangling symbolic link (to %1)").arg(info.symLinkTarget());
    if (kind.loop)
        return QStringLiteral("a symbolic-link loop");
    if (!kind.problem.isEmpty())
        return QStringLiteral("cannot be looked at (%1)").arg(kind.problem);
    if (kind.folder)
        return QStringLiteral("a folder (subfolders are not read)");
    return QStringLiteral("%1, not a picture file").arg(kind.description);
}

void scanFolder(const QString& folder, const QSet<QString>& inputFolders, QList<QString>& found,
                QList<LeftOutFile>& leftOut)
{
    const QByteArray encoded = QFile::encodeName(folder);
    // opendir and readdir yield the names as raw bytes, so a name that is not UTF-8 can be
    // reported as such instead of being altered.
    DIR* dir = ::opendir(encoded.constData());
    if (!dir) {
        leftOut.append({folder, QStringLiteral("the folder cannot be read"), true});
        return;
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // Sorting the bytes makes the listing independent of the file system's readdir order; the
    // order is bytewise, so "B.jpg" comes before "a.jpg".
    std::sort(names.begin(), names.end());
    const QDir base(folder);
    for (const QByteArray& bytes : names) {
        const QString name = utf8Name(bytes);
        // A name that is not UTF-8 is still checked for a picture suffix through Latin-1, so it is
        // a fault only when it looks like a frame.
        const bool pictureName = hasPictureSuffix(name.isEmpty() ? QString::fromLatin1(bytes) : name);
        if (name.isEmpty()) {
            leftOut.append({base.filePath(escapedBytes(bytes)),
                            QStringLiteral("its name is not valid UTF-8"), pictureName});
            continue;
        }
        const QString path = base.filePath(name);
        const FileKind kind = fileKind(path);
        // A subfolder that is also an input is scanned in its own right; comparing canonical paths
        // catches the same folder reached under another spelling.
        if (kind.folder && inputFolders.contains(QFileInfo(path).canonicalFilePath()))
            continue; // read in its own right
        if (!kind.regular) {
            // A subfolder is only named, while a link or special file with a picture extension
            // counts as a fault.
            leftOut.append({path, notAFileReason(path, kind), pictureName && !kind.folder});
        } else if (!pictureName) {
            leftOut.append({path, QStringLiteral("not a picture file (by its extension)"), false});
        } else {
            found.append(path);
        }
    }
}

// The size the picture has once turned upright, from its header.
QSize uprightSize(QImageReader& reader)
{
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // Rotate270 includes the Rotate90 bit, so both quarter turns swap the header's width and
    // height: 4000 x 6000 stored sideways becomes 6000 x 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

bool writtenByKorvoHdr(const KorvoHDRExposureInfo& exif)
{
    // A prefix match, so any Software value beginning with "KorvoHDR" counts.
    return exif.software().startsWith(QLatin1String("KorvoHDR"));
}

} // namespace

QStringList collectPictureFiles(const QStringList& inputs, QList<LeftOutFile>& leftOut)
{
    QStringList files;
    QSet<QString> seen;
    // A file given directly and also found in a folder, or reached through a link, is kept once,
    // at its first position.
    const auto add = [&](const QString& path) {
        const QString key = QFileInfo(path).canonicalFilePath();
        if (!seen.contains(key)) {
            seen.insert(key);
            files.append(path);
        }
    };
    QSet<QString> inputFolders;
    for (const QString& input : inputs) {
        // The folders are gathered before any scanning, so a folder named after its parent is
        // still left out of the parent's scan.
        if (QFileInfo(input).isDir())
            inputFolders.insert(QFileInfo(input).canonicalFilePath());
    }
    for (const QString& input : inputs) {
        const FileKind kind = fileKind(input);
        if (kind.folder) {
            QList<QString> found;
            scanFolder(input, inputFolders, found, leftOut);
            for (const QString& path : found)
                add(path);
        } else if (kind.regular) {
            add(input);
        } else if (!kind.exists && !QFileInfo(input).isSymLink()) {
            leftOut.append({input, QStringLiteral("no such file or folder"), true});
        } else {
            leftOut.append({input, notAFileReason(input, kind), true});
        }
    }
    return files;
}

QList<BatchFrameFacts> readFrameFacts(const QStringList& files, QList<LeftOutFile>& leftOut)
{
    // The vectors are sized up front so that each job writes only its own slot, with no locking.
    std::vector<BatchFrameFacts> facts(size_t(files.size()));
    std::vector<LeftOutFile> refused(size_t(files.size()));
    korvohdrcli::forEachIndex(int(files.size()), [&](int i) {
        BatchFrameFacts& f = facts[size_t(i)];
        const QString& path = files[i];
        LeftOutFile& why = refused[size_t(i)];
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            why = {path, QStringLiteral("cannot be read (%1)").arg(file.errorString()), true};
            return;
        }
        if (file.size() == 0) {
            why = {path, QStringLiteral("the file is empty"), true};
            return;
        }
        // The file is closed again; it was opened only to learn whether it can be read and whether
        // it is empty.
        file.close();
        QImageReader reader(path);
        // Qt would read a raw file's first directory: its preview, or nothing.
        const QSize raw = KorvoHDRRawMerge::mosaicSize(path);
        // A raw file's mosaic size is taken as stored, without turning it upright.
        f.frame.pixelSize = raw.isValid() ? raw : uprightSize(reader);
        if (!f.frame.pixelSize.isValid()) {
            why = {path, QStringLiteral("not a picture (%1)").arg(reader.errorString()), true};
            return;
        }
        // A file whose EXIF cannot be parsed is grouped like one without; its
        // pixels decide later whether it can be merged.
        f.exif = KorvoHDRExposureInfo::fromFile(path);
        if (writtenByKorvoHdr(f.exif)) {
            why = {path, QStringLiteral("a result written by %1, not a frame").arg(f.exif.software()),
                   false};
            return;
        }
        f.frame.path = path;
        // Capture time and relative exposure keep the frame's defaults when the EXIF lacks them.
        if (f.exif.hasCaptureTime())
            f.frame.captureTime = f.exif.captureTime();
        f.frame.make = f.exif.make();
        f.frame.model = f.exif.model();
        if (f.exif.hasRelativeExposure())
            f.frame.relativeExposure = f.exif.relativeExposure();
    });
    QList<BatchFrameFacts> taken;
    for (size_t i = 0; i < facts.size(); ++i) {
        // Every refusal sets a path, so an empty path means the file was taken.
        if (refused[i].path.isEmpty())
            taken.append(facts[i]);
        else
            leftOut.append(refused[i]);
    }
    return taken;
}
