#ifndef KORVOHDRMERGEREPORT_H
#define KORVOHDRMERGEREPORT_H

// What one merge (or offset estimation) did: the offset applied to each
// exposure, the backend that really ran, whether a GPU step fell back to the
// CPU and which call failed, the time of each stage, and what ghost removal
// treated. Filled by KorvoHDRMerge and KorvoHDRMergeThread.

#include "KorvoHDRGlobal.h"
#include "KorvoHDRMergeOptions.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtGui/QTransform>

class KorvoHDRMergeReportData;

class KORVOHDRCORE_EXPORT KorvoHDRMergeReport
{
public:
    enum Stage {
        AlignStage,    // estimating the offsets (and, on a GPU, translating)
        CombineStage,  // the weighted mean
        DeghostStage,  // motion detection and the treatment of moving regions
        StageCount
    };

    KorvoHDRMergeReport();
    KorvoHDRMergeReport(const KorvoHDRMergeReport& other);
    KorvoHDRMergeReport& operator=(const KorvoHDRMergeReport& other);
    ~KorvoHDRMergeReport();

    // Forgets everything: the state of a report no merge has filled.
    void clear();

    // The chained offset (dx, dy) of each exposure onto the first, in whole
    // pixels; (0, 0) for every exposure when the merge did not align.
    QList<QPoint> offsets() const;
    void setOffsets(const QList<QPoint>& offsets);

    // Per exposure, the map from a point of the result to the point of that
    // exposure that lands there (pixel centres at integer coordinates, x
    // right, y down). For a translation offset (dx, dy) it is
    // QTransform::fromTranslate(-dx, -dy); identities when the merge did not
    // align. offsets() is the rounded translation part of these.
    QList<QTransform> transforms() const;
    void setTransforms(const QList<QTransform>& transforms);

    // The model the transforms follow: the one asked for, or Translation when
    // a richer model found too little to fit and alignFallbackReason() says why.
    KorvoHDRMergeOptions::AlignModel alignModel() const;
    QString alignFallbackReason() const;
    void setAlignModel(KorvoHDRMergeOptions::AlignModel model, const QString& fallbackReason = QString());

    // "cpu", "cuda" or "emulated": the backend that ran every step. A GPU
    // merge whose step fell back reports "cpu".
    QString backend() const;
    void setBackend(const QString& backend);

    // True when a GPU step failed and the CPU did its work; failedCall() then
    // names the runtime call that failed (for example "cudaMallocPitch").
    bool gpuFellBack() const;
    QString failedCall() const;
    void setGpuFallback(const QString& failedCall);

    // Milliseconds spent in a stage; 0 for a stage that did not run.
    qint64 stageMs(Stage stage) const;
    void setStageMs(Stage stage, qint64 ms);

    // Ghost removal: the number of moving regions treated, the share of the
    // picture they cover with their feather (0..1), and the motion mask
    // (Format_Grayscale8 of the result's size, 255 where a region was treated,
    // feather values between; null when ghost removal did not run).
    int ghostRegions() const;
    double ghostFraction() const;
    QImage motionMask() const;
    void setGhostRemoval(int regions, double fraction, const QImage& motionMask);

private:
    QSharedDataPointer<KorvoHDRMergeReportData> d;
};

#endif // KORVOHDRMERGEREPORT_H
