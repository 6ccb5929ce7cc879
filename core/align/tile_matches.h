#ifndef KORVOHDR_TILE_MATCHES_H
#define KORVOHDR_TILE_MATCHES_H

// Where small tiles of one exposure lie in its neighbour, to a fraction of a
// pixel: the point matches that the alignment's model fit works from. The two
// exposures are first brought to one tonal scale (their grey histograms
// matched), then each tile is searched over whole-pixel shifts around where
// a predicted mapping puts it (the shift with the least squared difference
// of the mean-free greys), refined by a parabola through the cost minimum and
// a few Gauss-Newton steps. Tiles without texture, with much of them clipped
// or black, or whose best shift does not stand out are dropped.

#include "core/align/pair_model.h"
#include "core/align/robust_model_fit.h"

#include <QtGui/QImage>

#include <array>
#include <vector>

// Grey bytes of one exposure (or of a reduced copy), row after row: the
// bytes of an 8-bit grey image (implicitly shared, so that the translation
// search's own grey image serves without a copy).
struct GreyPlane
{
    int width = 0;
    int height = 0;
    QImage image; // Format_Grayscale8 or Format_Indexed8 with the grey table
    const uchar* row(int y) const { return base + qsizetype(y) * stride; }

    // A plane over `image`; a null plane when the image is null.
    static GreyPlane over(const QImage& image);

private:
    const uchar* base = nullptr;
    qsizetype stride = 0;
};

// Grey of each word, (11 R + 16 G + 5 B) >> 5, as the bitmap search sees it.
// Null when memory runs out.
GreyPlane greyPlaneOf(const QImage& words);

// Grey levels of one plane on the tonal scale of another.
using ToneTable = std::array<float, 256>;
ToneTable identityTones();
// The table that brings `moving`'s levels onto `reference`'s scale by
// matching their cumulative histograms.
ToneTable matchedTones(const GreyPlane& reference, const GreyPlane& moving);

// The plane reduced by `factor` (mean of factor x factor blocks, rounded).
// Pixel c of the reduced plane is centred on point factor * c + (factor - 1)
// / 2 of the plane.
GreyPlane reducedPlane(const GreyPlane& plane, int factor);

struct TileSearch
{
    int columns = 16;       // grid of tile centres over the picture
    int rows = 12;
    int halfSize = 12;      // a tile is (2 halfSize + 1) pixels square
    int radius = 4;         // whole-pixel shifts searched around the prediction
    bool refine = true;     // Gauss-Newton steps after the parabola
    bool dropClipped = true; // drop tiles with much of them at 0-2 or 253-255
};

// Matches from tile centres of `a` to their places in `b`. `predicted` maps
// a's points to b's (the search starts from it); `tonesA` and `tonesB` bring
// both planes onto one scale. Deterministic: the same order on every run.
std::vector<PointMatch> matchTiles(const GreyPlane& a, const ToneTable& tonesA, const GreyPlane& b,
                                   const ToneTable& tonesB, const PlaneMatrix& predicted,
                                   const TileSearch& search, int* tried = nullptr);

#endif // KORVOHDR_TILE_MATCHES_H
