#ifndef KORVOHDR_REFERENCE_LITERAL_MERGE_H
#define KORVOHDR_REFERENCE_LITERAL_MERGE_H

#include <QtCore/QList>
#include <QtGui/QImage>

namespace reference {

// The weighted mean of the exposures (any formats, all of one size) exactly as
// it is defined: QImage::pixel, QColor::lightnessF held as a float,
// w = exp(-(L - 0.5)^2) rounded to a float, a buffer of four floats per pixel
// accumulated in exposure order on one thread, and each channel truncated as
// int(sum / weight + 2^-10). Returns a Format_RGB32 image, alpha 255.
QImage literalCombine(const QList<QImage>& exposures);

} // namespace reference

#endif // KORVOHDR_REFERENCE_LITERAL_MERGE_H
