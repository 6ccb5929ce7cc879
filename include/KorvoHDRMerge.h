#ifndef KORVOHDRMERGE_H
#define KORVOHDRMERGE_H

#include "KorvoHDRGlobal.h"
#include "KorvoHDRMergeOptions.h"
#include "KorvoHDRMergeReport.h"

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

    // The same merge with the options beyond the two flags; `report`, when
    // not null, is cleared and then filled with what the merge did (also on
    // failure, as far as the merge got).
    static bool merge(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                      QImage& result, QString& error, KorvoHDRMergeReport* report = nullptr);

    // Checks the bracket as the merge does and gives the chained offset that
    // alignment would apply to each exposure (entry 0 is (0, 0)), without
    // translating or combining anything.
    static bool estimateOffsets(const QList<QImage>& images, bool useGpu, QList<QPoint>& offsets,
                                QString& error, KorvoHDRMergeReport* report = nullptr);
};

#endif // KORVOHDRMERGE_H
