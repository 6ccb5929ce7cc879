#ifndef KORVOHDRMERGE_H
#define KORVOHDRMERGE_H

#include "KorvoHDRGlobal.h"
#include "KorvoHDRMergeOptions.h"
#include "KorvoHDRMergeReport.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

// Merges a bracket of two to nine exposures of one scene into one 8-bit image,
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
    // `images` is never changed; `values` is not read. Takes 2 to 5 exposures.
    static bool merge(QList<QImage>& images, QList<float> values, QImage& result,
                      QString& error, bool useGpu, bool alignImages);

    // The same merge with the options beyond the two flags, of 2 to 9
    // exposures (the calls with options all take up to 9); `report`, when
    // not null, is cleared and then filled with what the merge did (also on
    // failure, as far as the merge got).
    static bool merge(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                      QImage& result, QString& error, KorvoHDRMergeReport* report = nullptr);

    // The same merge at 16 bits per channel: `result` becomes Format_RGBX64.
    // The weights are those of the 8-bit merge; the mean keeps its full
    // precision, so an 8-bit bracket gives a smooth result whose top byte is
    // the 8-bit merge's value within 1. 16-bit exposures (Format_RGBX64,
    // RGBA64, Grayscale16) are weighted by their 16-bit lightness. The
    // combination runs on every CPU core; the alignment, when asked, as in
    // merge() (and the report's backend is the alignment's). Ghost removal
    // is not available at 16 bits and is refused.
    static bool merge16(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                        QImage& result, QString& error, KorvoHDRMergeReport* report = nullptr);

    // Checks the bracket as the merge does and gives the chained offset that
    // alignment would apply to each exposure (entry 0 is (0, 0)), without
    // translating or combining anything. Takes 2 to 5 exposures.
    static bool estimateOffsets(const QList<QImage>& images, bool useGpu, QList<QPoint>& offsets,
                                QString& error, KorvoHDRMergeReport* report = nullptr);

    // The same with the options of a merge: their backend and alignment
    // model. `offsets` are the rounded translations; the report, when not
    // null, also holds the full transforms and the model that was fitted.
    static bool estimateOffsets(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                                QList<QPoint>& offsets, QString& error,
                                KorvoHDRMergeReport* report = nullptr);

    // Does the alignment's work on one exposure ahead of the merge, so that a
    // program reading a bracket file by file can have it done while the next
    // file still decodes. A later merge or estimateOffsets that aligns on the
    // CPU and gets this very picture, unchanged, uses that work instead of
    // doing it again; the offsets are the same either way. Pictures of
    // Format_RGB32 or Format_ARGB32 only (others are left for the merge).
    // Safe to call from several threads at once; the work of a few pictures
    // is kept, the oldest let go first.
    static void prepareAlignment(const QImage& exposure);
};

#endif // KORVOHDRMERGE_H
