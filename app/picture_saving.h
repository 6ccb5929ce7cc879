#ifndef KORVOHDR_STUDIO_PICTURE_SAVING_H
#define KORVOHDR_STUDIO_PICTURE_SAVING_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColorSpace>
#include <QtGui/QImage>

// The file-dialog filters of the formats a merged picture is saved in.
QString savingFilters();
// The path with the extension of `filter` appended when it has none of the
// formats' extensions.
QString withSavingExtension(const QString& path, const QString& filter);

// Whether a picture made from `protectedPaths` may be saved at `path`: a
// format the program writes, and none of the exposures under any name, no
// symbolic link (KorvoHDRImageFile::outputRefusal). Asked before any work
// for the file is done; on refusal `error` names the file and the reason.
bool canSaveTo(const QString& path, const QStringList& protectedPaths, QString& error);

// Writes `image` in the format of the path's extension (JPEG at quality 95,
// PNG, TIFF, ...), with `colorSpace` as its embedded profile when valid and
// the EXIF, IPTC and XMP of `metadataSource` (a camera file) when not empty.
// The file appears whole or not at all, so an existing file is replaced only
// by a complete new one. Refuses to write over any of `protectedPaths` (the
// exposures the picture came from). On failure `error` names the file and the
// reason; metadata that could not be copied is named in `warning`.
bool savePicture(const QString& path, const QImage& image, const QColorSpace& colorSpace,
                 const QString& metadataSource, const QStringList& protectedPaths, QString& error,
                 QString& warning, int depth = 8);

// Whether PNG and TIFF pictures are saved with 16 bits per channel (the
// merge made again at full precision); a setting of the program.
bool savesSixteenBits();
void setSavesSixteenBits(bool on);
// Whether the format of `path` holds 16 bits per channel.
bool holdsSixteenBits(const QString& path);

#endif // KORVOHDR_STUDIO_PICTURE_SAVING_H
