#ifndef KORVOHDR_TIFF_ENCODER_H
#define KORVOHDR_TIFF_ENCODER_H

// TIFF through libtiff, its strips deflated (with the horizontal predictor,
// by libdeflate) on every core and handed to libtiff ready made. The tags
// are those Qt's TIFF writer sets for the same picture (RGB, 8 or 16 bits,
// pixel density, colour profile), so the file decodes to the same pixels.

#include "KorvoHDRImageWriteOptions.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

// True for the pictures encodeTiff takes: opaque RGB of 8 or 16 bits per
// channel; the others are left to Qt's writer.
bool encodesAsTiff(const QImage& image);

// False, with `reason`, when memory runs out or libtiff refuses.
bool encodeTiff(const QImage& image, KorvoHDRImageWriteOptions::Compression compression,
                QByteArray& encoded, QString& reason);

#endif // KORVOHDR_TIFF_ENCODER_H
