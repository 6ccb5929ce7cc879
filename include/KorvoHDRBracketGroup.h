#ifndef KORVOHDRBRACKETGROUP_H
#define KORVOHDRBRACKETGROUP_H

// One group found by KorvoHDRBracketGrouper: its frames in capture order, why
// it ended, and which frames the merge takes.

#include "KorvoHDRBatchFrame.h"
#include "KorvoHDRGlobal.h"

#include <QtCore/QList>
#include <QtCore/QString>

struct KORVOHDRCORE_EXPORT KorvoHDRBracketGroup
{
    enum Kind {
        Bracket,    // two frames or more: merged
        SingleShot, // one frame with a capture time: listed and skipped
        Ungrouped   // frames without a capture time and no run length: skipped
    };

    // What the frame after the group changed, or why no frame followed.
    enum EndReason {
        LastFrame,        // no frame followed it in its part of the batch
        CameraChanged,    // the next frame came from another make or model
        SizeChanged,      // the next frame has another pixel size
        TimeGap,          // more than the gap passed before the next frame
        ExposureRepeated, // the next frame repeats an exposure of the group
        SceneChanged,     // the next frame shows another scene
        RunComplete,      // a run of frames without capture time is full
        NoCaptureTime     // ungrouped frames: no capture time and no run length
    };

    Kind kind = Bracket;
    EndReason endReason = LastFrame;
    QList<KorvoHDRBatchFrame> frames;
    // Indices into `frames` of the exposures to merge, darkest to brightest
    // when every frame's relative exposure is known (capture order
    // otherwise): all of them up to nine; of a longer series, nine spread
    // evenly over its exposures, both ends included. Empty unless a Bracket.
    QList<int> picked;
    // The scene difference that ended the group (SceneChanged), else -1.
    double sceneDifference = -1.0;

    // A short English phrase for listings, such as "exposure repeated".
    static QString endReasonText(EndReason reason);
};

#endif // KORVOHDRBRACKETGROUP_H
