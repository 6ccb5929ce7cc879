#ifndef KORVOHDR_TESTS_PASTED_PATCHES_H
#define KORVOHDR_TESTS_PASTED_PATCHES_H

// Moving things made of a real tripod bracket's own content: for every
// exposure position k, a patch of exposure k (foliage, brick, sky, ...) is
// pasted over another place of exposure k, and of no other exposure, so that
// the bracket shows a thing that only that exposure saw, with the texture,
// noise and contrast of the real scene. Footprints and the still brackets of
// each moment are known, so ghostRatio (ghost_ratio.h) measures the result.

#include "common/ghost_ratio.h"
#include "common/real_brackets.h"

#include "KorvoHDRMerge.h"

#include <QtCore/QRectF>
#include <QtGui/QPainter>

// One pasted thing: where it is taken from and where it goes, as shares of
// the picture's width and height (so any downscale of the set works).
struct PatchMove
{
    QRectF from;
    QPointF to;
    const char* texture;
};

struct PatchedSet
{
    const char* set;
    QList<PatchMove> moves; // one per exposure position, in bracket order
};

// The tripod sets and what moves in them: each patch over a surface of about
// its own brightness or a step away from it, as a walker, a branch or a flag
// would pass.
inline QList<PatchedSet> patchedSets()
{
    return {
        {"d90-gazebo-tripod",
         {{QRectF(0.05, 0.91, 0.16, 0.06), QPointF(0.58, 0.80), "grass over pavement"},
          {QRectF(0.01, 0.44, 0.16, 0.08), QPointF(0.62, 0.27), "foliage over sky"},
          {QRectF(0.55, 0.80, 0.16, 0.06), QPointF(0.30, 0.92), "pavement over grass"},
          {QRectF(0.05, 0.06, 0.16, 0.08), QPointF(0.78, 0.46), "sky over foliage"}}},
        {"oldhouse-merianos",
         {{QRectF(0.01, 0.80, 0.10, 0.14), QPointF(0.45, 0.33), "stone wall over plaster"},
          {QRectF(0.03, 0.04, 0.10, 0.14), QPointF(0.86, 0.60), "sky over brick"},
          {QRectF(0.45, 0.33, 0.10, 0.14), QPointF(0.12, 0.08), "plaster over sky"}}},
        {"memorial-church",
         {{QRectF(0.35, 0.82, 0.16, 0.08), QPointF(0.08, 0.55), "stairs over wall"},
          {QRectF(0.72, 0.03, 0.16, 0.08), QPointF(0.62, 0.74), "ceiling over stone"},
          {QRectF(0.06, 0.55, 0.16, 0.08), QPointF(0.40, 0.86), "wall over stairs"},
          {QRectF(0.40, 0.86, 0.16, 0.08), QPointF(0.72, 0.03), "stairs over ceiling"},
          {QRectF(0.62, 0.74, 0.16, 0.08), QPointF(0.10, 0.30), "stone over arch"}}},
        {"stlouis-arch-night",
         {{QRectF(0.02, 0.42, 0.10, 0.12), QPointF(0.88, 0.44), "lit facade over facade"},
          {QRectF(0.90, 0.70, 0.10, 0.12), QPointF(0.02, 0.70), "trees over trees"},
          {QRectF(0.05, 0.05, 0.10, 0.12), QPointF(0.68, 0.40), "sky over building"},
          {QRectF(0.68, 0.40, 0.10, 0.12), QPointF(0.25, 0.08), "building over sky"}}},
    };
}

// A set read at most `maxSide` pixels on its long side (downscaled as it is
// decoded, the aspect kept), as 32-bit words; empty when it cannot be read.
inline QList<QImage> readRealBracketScaled(const QString& set, int maxSide,
                                           const QDir& root = realBracketsRoot())
{
    QList<QImage> exposures;
    for (const QString& path : realBracketFilesIn(root, set)) {
        QImageReader reader(path);
        QSize size = reader.size();
        if (maxSide > 0 && std::max(size.width(), size.height()) > maxSide)
            size.scale(maxSide, maxSide, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
        QImage image = reader.read();
        if (image.isNull())
            return {};
        exposures.append(image.convertToFormat(QImage::Format_RGB32));
    }
    return exposures;
}

// A rectangle of a set's full-size exposures (the same place in each), as
// 32-bit words; empty when it cannot be read.
inline QList<QImage> readRealBracketCrop(const QString& set, const QRect& rect,
                                         const QDir& root = realBracketsRoot())
{
    QList<QImage> exposures;
    for (const QString& path : realBracketFilesIn(root, set)) {
        QImageReader reader(path);
        reader.setClipRect(rect);
        const QImage image = reader.read();
        if (image.isNull())
            return {};
        exposures.append(image.convertToFormat(QImage::Format_RGB32));
    }
    return exposures;
}

// Pastes the thing of `move` as exposure `j` shows it into `image`, with the
// offsets that place each exposure in the result: the thing that exposure k
// shows at `to` (result frame) covers the same scene content in every
// exposure that is shown it.
inline void pastePatch(QImage& image, const PatchMove& move, QPoint fromShift, QPoint toShift)
{
    const QSize size = image.size();
    const QRect from(int(move.from.x() * size.width()) + fromShift.x(),
                     int(move.from.y() * size.height()) + fromShift.y(),
                     int(move.from.width() * size.width()), int(move.from.height() * size.height()));
    const QPoint to(int(move.to.x() * size.width()) + toShift.x(),
                    int(move.to.y() * size.height()) + toShift.y());
    const QImage patch = image.copy(from);
    QPainter painter(&image);
    painter.drawImage(to, patch);
}

// A real bracket with one pasted thing per exposure position, and what
// ghostRatio needs to measure it.
struct PatchedBracket
{
    QList<QImage> exposures; // exposure k carries thing k, and only it
    GhostScene scene;
    QStringList textures;
};

// The offsets the merge places a still version of `exposures` at.
inline QVector<QPoint> mergeOffsets(const QList<QImage>& exposures)
{
    QList<QPoint> found;
    QString error;
    if (!KorvoHDRMerge::estimateOffsets(exposures, false, found, error))
        found.clear();
    QVector<QPoint> offsets(exposures.size(), QPoint(0, 0));
    for (int k = 0; k < found.size() && k < offsets.size(); ++k)
        offsets[k] = found[k];
    return offsets;
}

// `background` is the unaltered bracket (as readRealBracketScaled gives it).
inline PatchedBracket patchBracket(const QList<QImage>& background, const QList<PatchMove>& moves)
{
    const int n = int(background.size());
    PatchedBracket patched;
    patched.scene.background = background;
    patched.scene.offsets = mergeOffsets(background);
    const QVector<QPoint>& offsets = patched.scene.offsets;
    patched.exposures = background;
    const QSize size = background.first().size();
    for (int k = 0; k < n; ++k) {
        const PatchMove& move = moves[k % moves.size()];
        patched.textures.append(QString::fromLatin1(move.texture));
        // Exposure j sees result point p at p - offsets[j]; the thing lies
        // where exposure k puts it, so in exposure j it is shifted by
        // offsets[k] - offsets[j].
        QList<QImage> frozen = background;
        for (int j = 0; j < n; ++j)
            pastePatch(frozen[j], move, offsets[k] - offsets[j], offsets[k] - offsets[j]);
        patched.exposures[k] = frozen[k];
        patched.scene.frozen.append(frozen);
        QImage footprint(size, QImage::Format_Grayscale8);
        footprint.fill(0);
        const QRect to(int(move.to.x() * size.width()) + offsets[k].x(),
                       int(move.to.y() * size.height()) + offsets[k].y(),
                       int(move.from.width() * size.width()), int(move.from.height() * size.height()));
        const QRect inside = to & footprint.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            std::fill_n(footprint.scanLine(y) + inside.left(), inside.width(), uchar(255));
        patched.scene.footprints.append(footprint);
    }
    return patched;
}

#endif // KORVOHDR_TESTS_PASTED_PATCHES_H
