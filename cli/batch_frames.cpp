#include "cli/batch_frames.h"

#include "cli/concurrent_jobs.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtGui/QImageIOHandler>
#include <QtGui/QImageReader>

#include <vector>

namespace {

const QStringList kPictureSuffixes{"jpg", "jpeg", "png", "tif", "tiff", "webp"};

bool isPicture(const QFileInfo& file)
{
    return file.isFile() && kPictureSuffixes.contains(file.suffix().toLower());
}

// The size the picture has once turned upright, from its header.
QSize uprightSize(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

} // namespace

QStringList collectPictureFiles(const QStringList& inputs, QStringList& problems)
{
    QStringList files;
    QSet<QString> seen;
    const auto add = [&](const QFileInfo& file) {
        const QString key = file.canonicalFilePath();
        if (!seen.contains(key)) {
            seen.insert(key);
            files.append(file.filePath());
        }
    };
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (info.isDir()) {
            const QDir folder(input);
            for (const QFileInfo& file : folder.entryInfoList(QDir::Files, QDir::Name)) {
                if (isPicture(file))
                    add(file);
            }
        } else if (info.isFile()) {
            add(info);
        } else {
            problems.append(QStringLiteral("%1: no such file or folder").arg(input));
        }
    }
    return files;
}

QList<BatchFrameFacts> readFrameFacts(const QStringList& files)
{
    std::vector<BatchFrameFacts> facts(size_t(files.size()));
    korvohdrcli::forEachIndex(int(files.size()), [&](int i) {
        BatchFrameFacts& f = facts[size_t(i)];
        const QString& path = files[i];
        // A file whose EXIF cannot be parsed is grouped like one without; its
        // pixels decide later whether it can be merged.
        f.exif = KorvoHDRExposureInfo::fromFile(path);
        f.frame.path = path;
        if (f.exif.hasCaptureTime())
            f.frame.captureTime = f.exif.captureTime();
        f.frame.make = f.exif.make();
        f.frame.model = f.exif.model();
        f.frame.pixelSize = uprightSize(path);
        if (f.exif.hasRelativeExposure())
            f.frame.relativeExposure = f.exif.relativeExposure();
    });
    return QList<BatchFrameFacts>(facts.begin(), facts.end());
}
