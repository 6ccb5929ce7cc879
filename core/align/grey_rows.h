#ifndef KORVOHDR_GREY_ROWS_H
#define KORVOHDR_GREY_ROWS_H

#include <QtGui/QRgb>

// One row of 32-bit words to grey bytes, (11 R + 16 G + 5 B) >> 5, with the
// AVX2 code when `avx2` (the same bytes either way).
void greyRow(const QRgb* src, int width, uchar* dst, bool avx2);

#endif // KORVOHDR_GREY_ROWS_H
