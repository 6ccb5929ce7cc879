#ifndef KORVOHDR_BRACKET_GENERATOR_H
#define KORVOHDR_BRACKET_GENERATOR_H

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QImage>

// A deterministic synthetic bracket: one high-dynamic-range scene (sky and sun,
// buildings with lit windows, discs, a lettered panel, fine texture) photographed
// at 2 to 5 exposures with a few pixels of camera shake between them. The same
// parameters always give the same pixels, and the shake is known, so the
// alignment's answer is known too.
struct BracketParameters
{
    int width = 1200;
    int height = 800;
    int count = 3;           // exposures, darkest first
    quint32 seed = 1;
    int maxShake = 4;        // largest shake between neighbouring exposures, per axis
    double evStep = 2.0;     // stops between neighbouring exposures
};

struct SyntheticBracket
{
    QList<QImage> exposures;       // Format_RGB32
    // How far the scene content of each exposure lies from exposure 0's
    // (x to the right, y downwards); entry 0 is (0, 0).
    QVector<QPoint> contentShifts;
    // The chained offsets that align each exposure onto exposure 0: -contentShifts.
    QVector<QPoint> expectedOffsets() const;
};

SyntheticBracket generateBracket(const BracketParameters& parameters);

#endif // KORVOHDR_BRACKET_GENERATOR_H
