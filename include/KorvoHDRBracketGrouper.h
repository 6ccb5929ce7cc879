#ifndef KORVOHDRBRACKETGROUPER_H
#define KORVOHDRBRACKETGROUPER_H

// Splits the frames of a card into brackets the way a photographer would.
// Frames with a capture time are read in capture order (file name breaks
// ties); a frame starts a new bracket when its camera or pixel size differs
// from the bracket's, when more than the gap passed since the previous frame,
// when its relative exposure repeats one of the bracket's within 1/6 EV (a
// series started again), or when it shows another scene than the previous
// frame. Frames without a capture time come last, in name order, in runs of
// the run length, or as one ungrouped group when no run length is set.
//
// Frames can be handed over one by one as they are decoded (addFrame, then
// finish), so that a bracket is merged while the next is still being read;
// group() does it all at once.

#include "KorvoHDRBatchFrame.h"
#include "KorvoHDRBracketGroup.h"
#include "KorvoHDRGlobal.h"

#include <QtCore/QList>
#include <QtCore/QSharedDataPointer>

class KorvoHDRBracketGrouperData;

class KORVOHDRCORE_EXPORT KorvoHDRBracketGrouper
{
public:
    // The most exposures one merge takes: a camera's longest automatic bracket.
    static constexpr int kMaxExposures = 9;
    // Within this many EV two relative exposures count as the same.
    static constexpr double kSameExposureEv = 1.0 / 6.0;

    KorvoHDRBracketGrouper();
    KorvoHDRBracketGrouper(const KorvoHDRBracketGrouper& other);
    KorvoHDRBracketGrouper& operator=(const KorvoHDRBracketGrouper& other);
    ~KorvoHDRBracketGrouper();

    // Seconds between two captures beyond which a new bracket starts (300).
    double gapSeconds() const;
    void setGapSeconds(double seconds);

    // Frames without a capture time are grouped in runs of this many; 0 (the
    // default) leaves them ungrouped.
    int runLength() const;
    void setRunLength(int frames);

    // The scene difference above which a frame starts a new bracket.
    double sceneThreshold() const;
    void setSceneThreshold(double difference);
    static double defaultSceneThreshold();

    // The frames in the order the grouping reads them.
    static QList<KorvoHDRBatchFrame> captureOrder(QList<KorvoHDRBatchFrame> frames);

    // Takes the next frame in capture order; returns the groups it closed
    // (none, or the group it does not belong to).
    QList<KorvoHDRBracketGroup> addFrame(const KorvoHDRBatchFrame& frame);
    // Closes what is left; the grouper is then ready for a new batch.
    QList<KorvoHDRBracketGroup> finish();

    // Orders the frames and groups them all.
    QList<KorvoHDRBracketGroup> group(const QList<KorvoHDRBatchFrame>& frames) const;

private:
    QSharedDataPointer<KorvoHDRBracketGrouperData> d;
};

#endif // KORVOHDRBRACKETGROUPER_H
