#ifndef KORVOHDR_BRACKET_PLACEMENT_H
#define KORVOHDR_BRACKET_PLACEMENT_H

// Where each exposure of a bracket lands in the result: what the alignment
// hands the combination (the weighted mean or fusion) and ghost removal.
//
// offsets[k] is always set: the whole-pixel translation of exposure k, read at
// (x - offsets[k].x, y - offsets[k].y). transforms is empty when those offsets
// are the whole story (the classic alignment, whose integer path and bits stay
// as they are); otherwise transforms[k] maps a result point to the point of
// exposure k that lands there (pixel centres at integer coordinates), and the
// combination resamples exposure k through it. offsets[k] is then the rounded
// translation part of transforms[k], for what still reads offsets.

#include <QtCore/QPoint>
#include <QtCore/QVector>
#include <QtGui/QTransform>

struct BracketPlacement
{
    QVector<QPoint> offsets;
    QVector<QTransform> transforms;

    bool resampled() const { return !transforms.isEmpty(); }

    // The placement of n exposures that were not aligned.
    static BracketPlacement identity(int n)
    {
        BracketPlacement placement;
        placement.offsets.fill(QPoint(0, 0), n);
        return placement;
    }

    // The transform of exposure k, also when only offsets are set.
    QTransform transform(int k) const
    {
        if (resampled())
            return transforms.at(k);
        const QPoint o = offsets.value(k);
        return QTransform::fromTranslate(-o.x(), -o.y());
    }
};

#endif // KORVOHDR_BRACKET_PLACEMENT_H
