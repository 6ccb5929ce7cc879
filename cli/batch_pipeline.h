#ifndef KORVOHDR_BATCH_PIPELINE_H
#define KORVOHDR_BATCH_PIPELINE_H

#include "cli/batch_frames.h"
#include "cli/batch_options.h"

#include <KorvoHDRBracketGroup.h>
#include <KorvoHDRMergeReport.h>

#include <QtCore/QList>
#include <QtCore/QString>

#include <atomic>
#include <functional>

// What became of one group of the batch.
struct GroupOutcome
{
    enum Status {
        Merged,
        Failed,     // a frame could not be read, or the merge or the write failed
        Skipped,    // the output exists and --overwrite was not given
        Planned,    // --dry-run: would be merged
        NotMerged   // a single shot or ungrouped frames
    };
    int number = 0; // 1-based, in the order the groups were found
    Status status = NotMerged;
    KorvoHDRBracketGroup group;
    QList<KorvoHDRExposureInfo> exif; // one per frame of the group
    QString output;
    QString error;
    QString warning;
    KorvoHDRMergeReport report;
    qint64 readMs = 0;
    qint64 mergeMs = 0;
    qint64 writeMs = 0;
};

struct BatchProgress
{
    int framesRead = 0;
    int framesTotal = 0;
    int groupsDone = 0;
    int bracketsDone = 0;
    int bracketsExpected = 0; // from the EXIF alone; a scene change can add more
};

// Reads the frames in capture order, groups them as they are decoded, and
// merges and writes each bracket while the next one is decoded: at most the
// bracket being merged and the one being read are held. `done` is called on
// the calling thread for every group, in order; `progress` whenever a frame
// has been read. When `stop` turns true, the bracket being merged is still
// written, nothing new is started, and the function returns. Returns false
// when it stopped early.
bool runBatchPipeline(const BatchOptions& options, const QList<BatchFrameFacts>& frames,
                      const std::function<void(const GroupOutcome&)>& done,
                      const std::function<void(const BatchProgress&)>& progress,
                      const std::atomic<bool>& stop);

#endif // KORVOHDR_BATCH_PIPELINE_H
