#ifndef KORVOHDR_PNG_ENCODER_H
#define KORVOHDR_PNG_ENCODER_H

// PNG written on every core: the rows filtered and deflated in bands joined
// into one zlib stream (band_deflate.h). It writes what Qt's PNG writer
// writes for the same picture (colour type, depth, colour profile, pixel
// density), so the file decodes to the same pixels; only the compression
// differs.

#include "KorvoHDRImageWriteOptions.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

// True for the pictures encodePng takes: 8 or 16 bits per channel RGB with
// or without alpha, and no text to carry; the others are left to Qt's writer.
bool encodesAsPng(const QImage& image);

// False, with `reason`, when memory runs out.
bool encodePng(const QImage& image, KorvoHDRImageWriteOptions::Compression compression,
               QByteArray& encoded, QString& reason);

#endif // KORVOHDR_PNG_ENCODER_H
