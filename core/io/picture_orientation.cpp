#include "core/io/picture_orientation.h"

#include <QtGui/QTransform>

QImage orientedUpright(const QImage& stored, int exifOrientation)
{
    // Values 5..8 swap width and height: a transposition or a quarter turn,
    // the others a mirror or a half turn.
    switch (exifOrientation) {
    case 2: return stored.mirrored(true, false);
    case 3: return stored.mirrored(true, true);
    case 4: return stored.mirrored(false, true);
    case 5: return stored.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return stored.transformed(QTransform().rotate(90));
    case 7: return stored.transformed(QTransform().rotate(270)).mirrored(true, false);
    case 8: return stored.transformed(QTransform().rotate(270));
    default: return stored;
    }
}
