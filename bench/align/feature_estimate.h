#ifndef KORVOHDR_BENCH_FEATURE_ESTIMATE_H
#define KORVOHDR_BENCH_FEATURE_ESTIMATE_H

// An estimate of how a neighbouring pair of exposures lines up that shares
// nothing with the library's alignment: SIFT features on both exposures'
// greys (each histogram-equalised, so that two exposures stops apart look
// alike), matched with the ratio test, and a homography and a similarity
// fitted by RANSAC (the similarity holds better where the matches cluster);
// the homography's agreeing matches are handed out too.

#include <QtGui/QImage>
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtGui/QTransform>

bool featureEstimateAvailable();

// The transforms mapping points of `first` to the points of `second` that
// show the same thing; false without OpenCV or with too few matches.
bool featureEstimate(const QImage& first, const QImage& second, QTransform& homography,
                     QTransform& similarity, QList<QPointF>& from, QList<QPointF>& to);

#endif // KORVOHDR_BENCH_FEATURE_ESTIMATE_H
