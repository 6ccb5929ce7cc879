#ifndef KORVOHDR_JPEG_CODEC_H
#define KORVOHDR_JPEG_CODEC_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

#include "core/io/jpeg_row_decoder.h"

#include <functional>

// JPEG through libjpeg-turbo, straight into and out of Format_RGB32 rows: the
// rows the merge reads, without the 24-bit rows and per-row conversion of
// Qt's plug-in. libjpeg's warnings (data missing, corrupt entropy data) count
// as errors, so a damaged file is refused rather than merged as flat grey.

// True when the bytes start like a JPEG file.
bool looksLikeJpeg(const char* data, qint64 size);

enum class JpegDecodeResult { Decoded, Refused, Unsupported };

// Decodes `size` bytes into `image`. Refused: the file is damaged or too
// large (more than `byteLimit` bytes decoded), `reason` says how.
// Unsupported: libjpeg-turbo cannot give RGB for it (CMYK), another
// decoder may. When `reuse` is a Format_RGB32 picture of the decoded size
// that nothing else shares, the pixels are decoded into its memory. With
// `rowsDone`, each band of rows is handed to it as soon as it is decoded
// (into `image`'s memory, before `image` is set; the same bytes as without).
JpegDecodeResult decodeJpeg(const uchar* data, qint64 size, qint64 byteLimit, QImage& image,
                            QString& reason, QImage* reuse = nullptr,
                            const JpegRowsDone* rowsDone = nullptr);

// Decodes at a reduced size through libjpeg-turbo's DCT scaling: each 8 x 8
// block is decoded to 8/f pixels a side, f = `factorFor(stored size)` (1, 2,
// 4 or 8), which at 8 skips most of the inverse DCT. `fullSize` receives the
// stored size, `factor` f. Warnings count as errors, as in decodeJpeg().
JpegDecodeResult decodeJpegReduced(const uchar* data, qint64 size,
                                   const std::function<int(QSize)>& factorFor, QImage& image,
                                   QSize& fullSize, int& factor, QString& reason);

// Encodes `image` (any format; Format_RGB32 is read in place) with 4:2:0
// chroma at `quality` (0..100; -1 is 75, the usual default).
bool encodeJpeg(const QImage& image, int quality, QByteArray& encoded, QString& reason);

#endif // KORVOHDR_JPEG_CODEC_H
