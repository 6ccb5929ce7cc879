#ifndef KORVOHDR_DEGHOST_H
#define KORVOHDR_DEGHOST_H

// Ghost removal: where something moved between the exposures, the merged
// result shows the content of one exposure only, brought to the tone of the
// merge around it, with a feathered edge. Every pixel outside the treated
// regions keeps the plain merge's bits.

#include "core/common/bracket_placement.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

struct DeghostRequest
{
    bool enabled = false;
    int reference = -1; // the exposure preferred in moving regions; -1: the median one
};

struct DeghostOutcome
{
    int regions = 0;
    double fraction = 0.0;        // share of the picture treated, feather included
    QImage motionMask;            // Format_Grayscale8: 255 treated, feather between, 0 untouched
    QVector<int> regionExposures; // the exposure each region shows
};

// The index `requested` stands for in a bracket of n exposures, or -1 when it
// names none (anything below -1 or from n on).
int deghostReferenceIndex(int requested, int n);

// Treats the moving regions of `result`, the plain merge of `exposures`
// (32-bit words, Format_RGB32 or ARGB32, all of the result's size). Exposure k
// is seen where the merge saw it: at (x - offsets[k].x, y - offsets[k].y), or,
// with `translated`, already moved there (its uncovered words are then
// ignored). `reference` must be a valid index. Runs on every core. Returns
// false, with `result` unchanged, only when memory runs out.
bool removeGhosts(const QList<const QImage*>& exposures, const QVector<QPoint>& offsets,
                  bool translated, int reference, QImage& result, DeghostOutcome* outcome);

// The same with the exposures placed by `placement`: through its transforms
// when it has them (each exposure resampled into the result's frame first),
// else at its offsets. With `fused`, `result` is the exposure fusion of
// `exposures` rather than their mean: the exposures are mended where the
// fill would predict them (each reads what the shown exposure predicts for
// it), fused again, and the regions take that fusion, so that their tone and
// local contrast are the fusion's own. The fusion runs twice then.
bool removeGhosts(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                  int reference, QImage& result, DeghostOutcome* outcome, bool fused = false);

// For a fusion: the moving regions of `exposures` placed by `placement`, as
// the map a fusion weighs them by (Format_Grayscale8 of `size`: in a region,
// where its feather passes one half, the index of the exposure it shows,
// else 255), null when nothing moved. `outcome` describes the regions as
// removeGhosts does. Nothing is written into a picture: the fusion shows each
// region from its exposure alone. False only when memory runs out.
bool findGhostGuide(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                    int reference, QSize size, QImage& exclusive, DeghostOutcome* outcome);

#endif // KORVOHDR_DEGHOST_H
