#ifndef KORVOHDR_STUDIO_ALIGNMENT_PREFERENCE_H
#define KORVOHDR_STUDIO_ALIGNMENT_PREFERENCE_H

// The alignment model new documents use, a preference of the program: a
// homography by default, so that hand-held brackets merge sharp into the
// corners (rotation, scale and perspective between frames); translation keeps
// the library's whole-pixel alignment.

#include <KorvoHDRMergeOptions.h>

#include <QtGui/QTransform>

KorvoHDRMergeOptions::AlignModel preferredAlignModel();
void setPreferredAlignModel(KorvoHDRMergeOptions::AlignModel model);

// The turn of an exposure's content against the result (degrees, clockwise
// on screen) and its scale, as the transform from the result to it shows.
double rotationDegreesOf(const QTransform& toExposure);
double scaleOf(const QTransform& toExposure);

#endif // KORVOHDR_STUDIO_ALIGNMENT_PREFERENCE_H
