#ifndef KORVOHDR_LIGHTNESS_ORDER_H
#define KORVOHDR_LIGHTNESS_ORDER_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

// The EXIF can lie (edited metadata, a camera that records the wrong frame's
// values); the pixels are what is merged. When a bracket put in order by its
// EXIF exposures is plainly not in order of lightness, the lightness wins:
// the exposures are ordered by it, and a warning names the two files.

// The mean grey (0..255) of a sample of the picture's pixels, any format.
double sampledLightness(const QImage& picture);

struct LightnessVerdict
{
    bool contradicted = false;
    QList<int> order; // indices into the given lists, darkest first by lightness
    QString warning;  // names the pair that contradicts the EXIF
};

// `exposures` (relative, t x ISO / N^2), `lightness` and `names` in the
// order the EXIF gives, darkest first. Contradicted when an exposure that
// gathered at least twice the light of an earlier one (a full stop) is
// darker than it by more than a few grey levels; otherwise `order` is the
// given order.
LightnessVerdict checkLightnessOrder(const QList<double>& exposures, const QList<double>& lightness,
                                     const QStringList& names);

#endif // KORVOHDR_LIGHTNESS_ORDER_H
