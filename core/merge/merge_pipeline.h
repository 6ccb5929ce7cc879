#ifndef KORVOHDR_MERGE_PIPELINE_H
#define KORVOHDR_MERGE_PIPELINE_H

#include "KorvoHDRGlobal.h"
#include "core/deghost/deghost.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QImage>

// What one merge did, for the command line and the tests.
struct MergeReport
{
    QVector<QPoint> offsets;   // chained offset applied to each exposure; (0, 0) without alignment
    QString backend = QStringLiteral("cpu"); // "cuda", "emulated" or "cpu": what really ran
    bool gpu = false;          // a GPU backend ran every GPU step, without fallback
    bool fellBack = false;     // a GPU step failed and the CPU did its work
    QString failedCall;        // the runtime call that failed, when one did
    qint64 alignMs = 0;        // time spent estimating offsets and translating
    qint64 combineMs = 0;      // time spent in the weighted mean
    qint64 deghostMs = 0;      // time spent on ghost removal
    DeghostOutcome deghost;    // what ghost removal treated, when asked for
};

// The refusals shared by every entry that takes a bracket (count, empty
// pictures, sizes); the message is appended to `error`.
KORVOHDRCORE_EXPORT bool checkBracket(const QList<QImage>& images, QString& error);

// KorvoHDRMerge::merge, with a report of what it did. `report` may be null.
KORVOHDRCORE_EXPORT bool mergeExposures(const QList<QImage>& images, QImage& result,
                                        QString& error, bool useGpu, bool alignImages,
                                        MergeReport* report,
                                        const DeghostRequest& deghost = DeghostRequest());

// Checks the bracket as the merge does and gives the chained offsets that the
// alignment would apply, without translating or combining anything.
KORVOHDRCORE_EXPORT bool estimateBracketOffsets(const QList<QImage>& images, QString& error,
                                                bool useGpu, MergeReport* report);

#endif // KORVOHDR_MERGE_PIPELINE_H
