#include "KorvoHDRImageFile.h"

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

namespace {

// Qt refuses to decode pictures above 128 MB by default; a 100-megapixel
// exposure decodes to 400 MB of 32-bit pixels.
constexpr int kReadLimitMegabytes = 1024;

QByteArray formatOf(const QString& path)
{
    return QFileInfo(path).suffix().toLower().toLatin1();
}

bool readWithQt(QIODevice* device, const QString& name, QImage& image, QString& error)
{
    // Once for the process: the limit is global, and exposures are read side by side.
    static const bool limitRaised = (QImageReader::setAllocationLimit(kReadLimitMegabytes), true);
    Q_UNUSED(limitRaised);
    QImageReader reader(device);
    reader.setAutoTransform(true);
    QImage decoded;
    if (!reader.read(&decoded)) {
        error = QStringLiteral("%1: cannot read the picture (%2)").arg(name, reader.errorString());
        return false;
    }
    image = decoded;
    return true;
}

} // namespace

bool KorvoHDRImageFile::read(const QString& path, QImage& image, QString& error, int depth)
{
    Q_UNUSED(depth);
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot open (%2)").arg(path, file.errorString());
        return false;
    }
    return readWithQt(&file, path, image, error);
}

bool KorvoHDRImageFile::readData(const QByteArray& data, QImage& image, QString& error, int depth,
                                 const QString& name)
{
    Q_UNUSED(depth);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return readWithQt(&buffer, name.isEmpty() ? QStringLiteral("picture") : name, image, error);
}

bool KorvoHDRImageFile::canWrite(const QString& path, int depth)
{
    const QByteArray format = formatOf(path);
    if (depth == 16)
        return format == "png" || format == "tif" || format == "tiff";
    return depth == 8 && !format.isEmpty() && QImageWriter::supportedImageFormats().contains(format);
}

bool KorvoHDRImageFile::holdsMetadata(const QString& path)
{
    const QByteArray format = formatOf(path);
    return format == "jpg" || format == "jpeg" || format == "png" || format == "tif"
           || format == "tiff" || format == "webp";
}

bool KorvoHDRImageFile::write(const QString& path, const QImage& image,
                              const KorvoHDRImageWriteOptions& options, QString& error,
                              QString* warning)
{
    if (warning)
        warning->clear();
    const QByteArray format = formatOf(path);
    if (!canWrite(path, options.depth())) {
        error = QStringLiteral("%1: cannot write '%2' at %3 bits per channel")
                    .arg(path, QString::fromLatin1(format)).arg(options.depth());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
        return false;
    }
    QImageWriter writer(&file, format);
    writer.setQuality(options.quality());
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
