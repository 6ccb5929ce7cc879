#ifndef KORVOHDR_BRACKET_GENERATOR_H
#define KORVOHDR_BRACKET_GENERATOR_H

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>
#include <QtGui/QTransform>

// A deterministic synthetic bracket: one high-dynamic-range scene (sky and sun,
// buildings with lit windows, discs, a lettered panel, fine texture) photographed
// at 2 to 9 exposures with a few pixels of camera shake between them. The same
// parameters always give the same pixels, and the shake is known, so the
// alignment's answer is known too. On request, things move through the scene
// while the bracket is taken (dark walkers before a sunlit wall, lit cars
// before a dark underpass): each exposure shows them at other places, in its
// own exposure, and where is known.
struct BracketParameters
{
    int width = 1200;
    int height = 800;
    int count = 3;           // exposures, darkest first
    quint32 seed = 1;
    int maxShake = 4;        // largest shake between neighbouring exposures, per axis
    double evStep = 2.0;     // stops between neighbouring exposures
    int movingObjects = 0;   // things that move between exposures; 0 keeps the scene still
    // >= 0: every exposure shows the moving things where exposure `objectsFrozenAt`
    // shows them (a still bracket of that moment, for measuring ghosts).
    int objectsFrozenAt = -1;
    // The scene laid out for the moving things (what they pass in front of)
    // but without them: the background they hide, for measuring ghosts.
    bool objectsHidden = false;
    // Hand-held movement beyond the shake: each exposure turned by
    // rotateDegrees (clockwise on screen, as y runs down), scaled by `scale`
    // and given `keystone` of horizontal perspective (the right edge seen
    // 1 + keystone times as far away, the left 1 - keystone) against the
    // exposure before it, about the picture's centre. The defaults keep the
    // whole-pixel bracket, pixel for pixel.
    double rotateDegrees = 0.0;
    double scale = 1.0;
    double keystone = 0.0;

    // A still bracket of the given size, count and seed, the rest as above;
    // beyond five exposures 1 stop apart, as cameras shoot their seven- and
    // nine-frame brackets (2 stops would leave the ends black or white).
    static BracketParameters sized(int width, int height, int count = 3, quint32 seed = 1)
    {
        BracketParameters p;
        p.width = width;
        p.height = height;
        p.count = count;
        p.seed = seed;
        if (count > 5)
            p.evStep = 1.0;
        return p;
    }
};

struct SyntheticBracket
{
    QList<QImage> exposures;       // Format_RGB32
    // How far the scene content of each exposure lies from exposure 0's
    // (x to the right, y downwards); entry 0 is (0, 0).
    QVector<QPoint> contentShifts;
    // With moving things: per exposure, where it shows them, in exposure 0's
    // frame (where the aligned merge shows them); Format_Grayscale8, 255 on a
    // thing, 0 elsewhere. Empty for a still scene.
    QList<QImage> footprints;
    // The chained offsets that align each exposure onto exposure 0: -contentShifts.
    QVector<QPoint> expectedOffsets() const;
    // Per exposure, the map from a point of exposure 0 (the aligned result)
    // to the point of that exposure that shows it (pixel centres at integer
    // coordinates): a translation by contentShifts[k] without rotation,
    // scale or keystone.
    QVector<QTransform> transforms;
};

SyntheticBracket generateBracket(const BracketParameters& parameters);

#endif // KORVOHDR_BRACKET_GENERATOR_H
