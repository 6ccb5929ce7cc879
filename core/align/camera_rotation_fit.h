#ifndef KORVOHDR_CAMERA_ROTATION_FIT_H
#define KORVOHDR_CAMERA_ROTATION_FIT_H

// A camera turned about its centre between two frames (yaw, pitch, roll) and
// zoomed by a little (focus breathing): the homography K' R K^-1 with K the
// camera's focal length about the picture's centre. Four numbers, like a
// similarity, yet with the keystone a yaw or pitch of a wide lens brings, tied
// to the shift it also brings: steadier at the corners than a free homography,
// whose two perspective terms the tiles of a pair hold only loosely.

#include "core/align/pair_model.h"
#include "core/align/robust_model_fit.h"

#include <vector>

struct CameraRotation
{
    PlaneMatrix matrix = identityMatrix(); // first picture's point -> second's
    double focal = 0;        // pixels: the one given, or the one found
    double yaw = 0, pitch = 0, roll = 0; // radians
    double scale = 1;
    double rss = 0;          // weighted squared residual over the matches used
    bool ok = false;
};

// Least squares over the matches with `use` set, from the similarity `start`
// (which gives the first guess). `focal` in pixels; with focal <= 0 it is
// searched too, among the focal lengths of lenses from an ultra-wide to a
// long one (a long lens turns into a similarity: its keystone vanishes).
CameraRotation fitCameraRotation(const std::vector<PointMatch>& matches,
                                 const std::vector<char>& use, double centreX, double centreY,
                                 double focal, const PlaneMatrix& start);

#endif // KORVOHDR_CAMERA_ROTATION_FIT_H
