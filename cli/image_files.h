#ifndef KORVOHDR_IMAGE_FILES_H
#define KORVOHDR_IMAGE_FILES_H

#include <QtCore/QString>
#include <QtGui/QImage>

// Shorthands for the library's KorvoHDRImageFile, for the program's own files.

// Reads a picture as a photographer sees it (EXIF orientation applied), in any
// format Qt reads, up to at least 100 megapixels. On failure `error` names the file.
bool readPicture(const QString& path, QImage& image, QString& error);

// Writes the picture in the format of the path's extension (quality -1 is the
// format's default). The file appears whole or not at all: an existing file is
// replaced only once the new one is complete.
bool writePictureAtomically(const QString& path, const QImage& image, int quality, QString& error);

#endif // KORVOHDR_IMAGE_FILES_H
