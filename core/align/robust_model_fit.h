#ifndef KORVOHDR_ROBUST_MODEL_FIT_H
#define KORVOHDR_ROBUST_MODEL_FIT_H

// Fits a similarity (rotation, scale, translation) or a homography to point
// matches that contain outliers (moving things, repeated patterns): a
// two-point consensus search for the similarity that most matches agree
// with, then least squares on the agreeing matches, repeated with a
// threshold taken from their spread.

#include "core/align/pair_model.h"

#include <vector>

struct PointMatch
{
    double x = 0, y = 0;   // in the first picture
    double tx = 0, ty = 0; // where it lies in the second
    double weight = 1;     // how far the least squares trust it (1 / variance)
    bool clipped = false;  // some of its pixels clipped or black in either picture
};

enum class PlaneModel { Similarity, Homography };

struct ModelFit
{
    PlaneMatrix matrix = identityMatrix(); // first picture's point -> second's
    std::vector<char> inlier;              // per match
    int inliers = 0;
    double rms = 0; // residual of the inliers, pixels
    bool ok = false;
};

// `centreX`, `centreY` and `radius` scale the coordinates for a well-posed
// solve (the picture's centre and half its larger side). `threshold` is the
// residual (pixels) under which a match counts as agreeing at first.
ModelFit fitModelRobustly(const std::vector<PointMatch>& matches, PlaneModel model,
                          double centreX, double centreY, double radius, double threshold);

#endif // KORVOHDR_ROBUST_MODEL_FIT_H
