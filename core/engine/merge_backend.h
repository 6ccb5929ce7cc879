#ifndef KORVOHDR_MERGE_BACKEND_H
#define KORVOHDR_MERGE_BACKEND_H

// The seam between the merge entry and the code that does the work: one
// interface with the two steps of a merge ("estimate offsets", "combine"), its
// CPU implementation (core/align, core/merge) and its GPU implementation
// (core/gpu), and BackendChoice, which picks one of them once per call and
// alone falls back from a failed GPU step to the CPU.

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QImage>

class KorvoHDRMergeReport;
struct BracketPlacement;

// What a step tells the entry: ok, or the runtime call that failed and the
// runtime's reason. The CPU steps never fail.
struct BackendStatus
{
    QString failedCall;
    QString reason;
    bool ok() const { return failedCall.isEmpty(); }
};

// Both steps take 2 to 9 exposures of one size whose pixels are 32-bit words,
// as the entry hands them over, and give the same answer on every backend
// (the GPU's combination within one step of the CPU's in each channel).
class MergeBackend
{
public:
    virtual ~MergeBackend() = default;

    // "cpu", "cuda" or "emulated".
    virtual QString name() const = 0;

    // The chained offset of every exposure onto the first; entry 0 is (0, 0).
    // With `greys`, a backend that makes the exposures' grey images in host
    // memory may keep them there for the alignment's later steps (it may
    // also leave the list empty).
    virtual BackendStatus estimateOffsets(const QList<QImage>& exposures,
                                          QVector<QPoint>& offsets, QList<QImage>* greys) = 0;

    // The weighted mean into `result` (Format_RGB32, the exposures' size),
    // exposure k read at (x - offsets[k].x, y - offsets[k].y), black outside.
    virtual BackendStatus combine(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                                  QImage& result) = 0;
};

// The backend of one merge call: the GPU's when asked for, else the CPU's.
// When a GPU step fails, one warning names the call, the CPU does that step
// again from its start, and every later step of the call runs on the CPU:
// the answer is the CPU's.
class BackendChoice
{
public:
    explicit BackendChoice(bool useGpu);

    QVector<QPoint> estimateOffsets(const QList<QImage>& exposures,
                                    QList<QImage>* greys = nullptr);
    void combine(const QList<QImage>& exposures, const QVector<QPoint>& offsets, QImage& result);
    // The weighted mean through the placement's transforms. The GPU
    // combination reads whole-pixel offsets only: on a GPU this step falls
    // back to the CPU (one warning) and so does the rest of the call.
    void combineResampled(const QList<QImage>& exposures, const BracketPlacement& placement,
                          QImage& result);

    // Writes the backend that ran every step ("cpu" after a fallback) and the
    // fallback, if any, into `report`.
    void describe(KorvoHDRMergeReport& report) const;

private:
    // Falls back after a failed status; true when the step must run again.
    bool fellBack(const BackendStatus& status, const char* instead);

    MergeBackend* m_current;
    QString m_failedCall;
};

#endif // KORVOHDR_MERGE_BACKEND_H
