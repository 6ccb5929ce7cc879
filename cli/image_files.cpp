/*
 * Thin wrappers that hand reading and writing of pictures to KorvoHDRImageFile, the writer taking
 * only a quality setting from the caller.
 */
#include "cli/image_files.h"

#include <KorvoHDRImageFile.h>

bool readPicture(const QString& path, QImage& image, QString& error)
{
    return KorvoHDRImageFile::read(path, image, error);
}

bool writePictureAtomically(const QString& path, const QImage& image, int quality, QString& error)
{
    KorvoHDRImageWriteOptions options;
    options.setQuality(quality);
    return KorvoHDRImageFile::write(path, image, options, error);
}
