#include "cli/image_files.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

namespace {

// Qt refuses to decode pictures above 128 MB by default; a 100-megapixel
// exposure decodes to 400 MB of 32-bit pixels.
constexpr int kReadLimitMegabytes = 1024;

} // namespace

bool readPicture(const QString& path, QImage& image, QString& error)
{
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    // Once for the process: the limit is global, and exposures are read side by side.
    static const bool limitRaised = (QImageReader::setAllocationLimit(kReadLimitMegabytes), true);
    Q_UNUSED(limitRaised);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (!reader.read(&image)) {
        error = QStringLiteral("%1: cannot read the picture (%2)").arg(path, reader.errorString());
        return false;
    }
    return true;
}

bool writePictureAtomically(const QString& path, const QImage& image, int quality, QString& error)
{
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) {
        error = QStringLiteral("%1: unknown picture format '%2'").arg(path, QString::fromLatin1(format));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
        return false;
    }
    QImageWriter writer(&file, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        error = QStringLiteral("%1: cannot write the picture (%2)").arg(path, writer.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}
