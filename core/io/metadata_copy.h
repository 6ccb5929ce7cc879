#ifndef KORVOHDR_METADATA_COPY_H
#define KORVOHDR_METADATA_COPY_H

#include <QtCore/QByteArray>
#include <QtCore/QSize>
#include <QtCore/QString>

// Puts the EXIF, IPTC and XMP of the picture at `sourcePath` into an encoded
// file (JPEG, PNG, TIFF or WebP bytes) of a picture derived from it, `size`
// pixels large: the orientation becomes upright (1), the pixel dimensions are
// those of the new picture, embedded thumbnails and maker-note previews are
// left out, and `software` names the program. The new file's own colour
// profile and image structure stay as they are, unless `iccProfile` is given
// (for encoders that cannot embed one themselves). An empty `sourcePath`
// copies nothing but the profile. False, with `encoded` unchanged and
// `reason` set, when the metadata could not be copied.
bool embedMetadata(QByteArray& encoded, const QString& sourcePath, const QByteArray& iccProfile,
                   const QSize& size, const QString& software, QString& reason);

#endif // KORVOHDR_METADATA_COPY_H
