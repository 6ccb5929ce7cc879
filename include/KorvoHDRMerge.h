#ifndef KORVOHDRMERGE_H
#define KORVOHDRMERGE_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

// Merges a bracket of two to five exposures of one scene into one 8-bit image,
// each pixel the mean of the exposures weighted by how close its lightness lies
// to mid-grey. Optionally aligns the exposures first (whole-pixel translation)
// and runs on an NVIDIA GPU.
class KORVOHDRCORE_EXPORT KorvoHDRMerge
{
public:
    KorvoHDRMerge();
    ~KorvoHDRMerge();
    KorvoHDRMerge& operator=(const KorvoHDRMerge& other);

    // Returns true when `result` holds a new Format_RGB32 image of the first
    // exposure's size. On failure a translated message is appended to `error`.
    // `images` is never changed; `values` is not read.
    static bool merge(QList<QImage>& images, QList<float> values, QImage& result,
                      QString& error, bool useGpu, bool alignImages);
};

#endif // KORVOHDRMERGE_H
