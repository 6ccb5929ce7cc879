#ifndef KORVOHDR_JPEG_BANDS_H
#define KORVOHDR_JPEG_BANDS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

// JPEG encoding on every core. The rows are cut into bands of whole MCU rows
// (16 pixel rows at 4:2:0), each band is encoded on its own by libjpeg-turbo,
// and the bands' entropy-coded data are joined with restart markers between
// them: a restart resets exactly what a fresh encoder starts from (the DC
// predictions, the bit buffer), so the joined file holds the coefficients a
// single encoder would have written, and decodes to the same pixels. The
// header is the first band's with the whole height and the restart interval
// (one band's MCUs) added.

// How many bands `rows` rows of `width` pixels are cut into: 1 when the
// picture is too small for bands to pay.
int jpegBandCount(int width, int rows);

// Encodes `rows` (Format_RGB32) with 4:2:0 chroma at `quality` (0..100)
// in `bands` bands (as jpegBandCount gives) on every core.
bool encodeJpegInBands(const QImage& rows, int quality, int bands, QByteArray& encoded,
                       QString& reason);

#endif // KORVOHDR_JPEG_BANDS_H
