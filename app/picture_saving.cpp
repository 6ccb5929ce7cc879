/*
 * Maps file suffixes to the jpeg, png and tiff formats, and builds on that mapping: dialog
 * filters, default extensions, the 16-bit setting in QSettings, the writability check and the
 * write itself. savePicture first runs canSaveTo, so an unknown suffix or a refused path fails
 * before the image is examined. It then hands the colour space, JPEG quality, depth, metadata
 * source and software name to KorvoHDRImageFile::write.
 */
#include "picture_saving.h"

#include <KorvoHDRImageFile.h>
#include <KorvoHDRImageWriteOptions.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>

namespace {

constexpr int kJpegQuality = 95;

// Puts the texts of these free functions under the PictureSaving translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("PictureSaving", text);
}

// The suffix is lowercased, so "IMG.JPEG" gives jpeg; any other suffix, or none, gives an empty
// array, which callers treat as unsupported.
QByteArray formatOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "jpeg";
    if (suffix == QLatin1String("png"))
        return "png";
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return "tiff";
    return QByteArray();
}

} // namespace

QString savingFilters()
{
    return tr("JPEG picture (*.jpg *.jpeg)") + QStringLiteral(";;") + tr("PNG picture (*.png)")
           + QStringLiteral(";;") + tr("TIFF picture (*.tif *.tiff)");
}

QString withSavingExtension(const QString& path, const QString& filter)
{
    // A path that already ends in a known suffix is kept; "sky" with the PNG filter becomes
    // "sky.png", and a filter naming neither PNG nor TIFF appends ".jpg".
    if (path.isEmpty() || !formatOf(path).isEmpty())
        return path;
    if (filter.contains(QLatin1String("*.png")))
        return path + QStringLiteral(".png");
    if (filter.contains(QLatin1String("*.tif")))
        return path + QStringLiteral(".tif");
    return path + QStringLiteral(".jpg");
}

bool savesSixteenBits()
{
    return QSettings().value(QStringLiteral("saving/sixteenBits"), false).toBool();
}

void setSavesSixteenBits(bool on)
{
    QSettings().setValue(QStringLiteral("saving/sixteenBits"), on);
}

bool holdsSixteenBits(const QString& path)
{
    const QByteArray format = formatOf(path);
    // JPEG never counts here, whatever canWrite reports.
    return (format == "png" || format == "tiff") && KorvoHDRImageFile::canWrite(path, 16);
}

bool canSaveTo(const QString& path, const QStringList& protectedPaths, QString& error)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (formatOf(path).isEmpty() || !KorvoHDRImageFile::canWrite(path)) {
        error = tr("%1: cannot save in this format; use a name ending in .jpg, .png or .tif.").arg(shown);
        return false;
    }
    // The rule every writer of results keeps: never an exposure under any
    // name, never through a symbolic link.
    const QString refusal = KorvoHDRImageFile::outputRefusal(path, protectedPaths);
    if (!refusal.isEmpty()) {
        error = tr("%1. Choose another name.").arg(refusal);
        return false;
    }
    return true;
}

bool savePicture(const QString& path, const QImage& image, const QColorSpace& colorSpace,
                 const QString& metadataSource, const QStringList& protectedPaths, QString& error,
                 QString& warning, int depth)
{
    if (!canSaveTo(path, protectedPaths, error))
        return false;
    if (image.isNull()) {
        error = tr("%1: there is no picture to save.").arg(QDir::toNativeSeparators(path));
        return false;
    }

    // The colour space is set on a local QImage, so the caller's image keeps its own.
    QImage picture = image;
    if (colorSpace.isValid())
        picture.setColorSpace(colorSpace);

    KorvoHDRImageWriteOptions options;
    // Quality is set only for JPEG, while depth is passed for every format.
    if (formatOf(path) == "jpeg")
        options.setQuality(kJpegQuality);
    options.setDepth(depth);
    options.setMetadataSource(metadataSource);
    options.setSoftware(QStringLiteral("KorvoHDR Studio %1").arg(QCoreApplication::applicationVersion()));
    return KorvoHDRImageFile::write(path, picture, options, error, &warning);
}
