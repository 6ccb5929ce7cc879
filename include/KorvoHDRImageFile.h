#ifndef KORVOHDRIMAGEFILE_H
#define KORVOHDRIMAGEFILE_H

// Reading and writing camera pictures as photographers expect them: upright as
// the camera meant, in their colour profile, at 8 or 16 bits per channel, with
// the metadata of the source kept on the way out. JPEG goes through
// libjpeg-turbo (straight into and out of the 32-bit rows the merge works on,
// refusing damaged files); other formats through Qt's readers and writers.

#include "KorvoHDRGlobal.h"
#include "KorvoHDRImageWriteOptions.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

class KORVOHDRCORE_EXPORT KorvoHDRImageFile
{
public:
    // Reads a picture with its EXIF orientation applied and its ICC profile as
    // the image's colorSpace(). A JPEG comes as Format_RGB32 and is refused
    // when it is truncated or corrupt. At `depth` 16, 16-bit PNG and TIFF keep
    // their 16 bits (Format_RGBX64 or Format_RGBA64); otherwise, and for
    // 8-bit files, the picture comes as its reader gives it. Pictures larger
    // than 1 GiB decoded are refused. On failure `error` names the file and the
    // reason, and `image` is left as it was.
    static bool read(const QString& path, QImage& image, QString& error, int depth = 8);

    // The same, decoding a JPEG into the memory of `reuse` when it is a
    // Format_RGB32 picture of the decoded size that no other QImage shares (a
    // frame done with, say): reading picture after picture of one size, the
    // memory is then not mapped and cleared afresh each time. Otherwise as
    // read(). `reuse` is given up either way.
    static bool read(const QString& path, QImage& image, QString& error, int depth, QImage&& reuse);

    // The same from a file's bytes; `name` stands for the file in messages.
    // Safe on any bytes (the entry point for fuzzing).
    static bool readData(const QByteArray& data, QImage& image, QString& error, int depth = 8,
                         const QString& name = QString());

    // Reading for a merge that aligns: read() or readData(), and the
    // alignment's work on the picture done as KorvoHDRMerge::prepareAlignment()
    // does it. A JPEG's is done from each band of rows as the decoder writes
    // it, while the rows are still in the processor's cache, instead of in a
    // second pass over the whole decoded picture. The picture and the
    // alignment are the same either way.
    static bool readPreparingAlignment(const QString& path, QImage& image, QString& error,
                                       int depth = 8, QImage&& reuse = QImage());
    static bool readDataPreparingAlignment(const QByteArray& data, QImage& image, QString& error,
                                           int depth = 8, const QString& name = QString());

    // True when the format of the path's extension can be written at `depth`
    // bits per channel (8: every format Qt writes; 16: PNG and TIFF).
    static bool canWrite(const QString& path, int depth = 8);

    // True when the format of the path's extension carries EXIF, IPTC and XMP
    // (JPEG, PNG, TIFF, WebP).
    static bool holdsMetadata(const QString& path);

    // Why `path` may not receive a picture made from `inputs`, or an empty
    // string when it may: it is one of the inputs under any name (a hard or
    // symbolic link, a path through ".."), or it is itself a symbolic link,
    // dangling or not, which a writer would follow to wherever it points.
    // Reads no pixels: ask before decoding anything.
    static QString outputRefusal(const QString& path, const QStringList& inputs);

    // Writes the picture in the format of the path's extension. The file
    // appears whole or not at all: an existing file is replaced only once the
    // new one is complete. The image's colour profile goes into the file. A
    // path that is a symbolic link is refused (see outputRefusal()).
    // Failing to copy metadata does not fail the write: the picture is written
    // without it and `warning` (when not null) names what was not copied.
    static bool write(const QString& path, const QImage& image,
                      const KorvoHDRImageWriteOptions& options, QString& error,
                      QString* warning = nullptr);
};

#endif // KORVOHDRIMAGEFILE_H
