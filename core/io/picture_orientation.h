#ifndef KORVOHDR_PICTURE_ORIENTATION_H
#define KORVOHDR_PICTURE_ORIENTATION_H

#include <QtGui/QImage>

// Turns pixels stored as the sensor saw them upright, as the EXIF Orientation
// value (1..8) says; other values leave the picture as it is.
QImage orientedUpright(const QImage& stored, int exifOrientation);

#endif // KORVOHDR_PICTURE_ORIENTATION_H
