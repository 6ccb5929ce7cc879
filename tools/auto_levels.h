#ifndef AUTO_LEVELS_H
#define AUTO_LEVELS_H

#include <QtGui/QImage>

// Each of red, green and blue is mapped linearly so that its 0.5 % point goes
// to 0 and its 99.5 % point to 255 (values beyond are clipped). A channel whose
// two points coincide is left as it is. Alpha is kept. The result is
// Format_ARGB32 when the input has alpha, Format_RGB32 otherwise; a null
// image gives a null image.
QImage autoLevels(const QImage& image);

#endif // AUTO_LEVELS_H
