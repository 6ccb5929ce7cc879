#ifndef KORVOHDR_TESTS_GHOST_RATIO_H
#define KORVOHDR_TESTS_GHOST_RATIO_H

// How much ghosting a merge shows on a bracket with moving things.
// Over the pixels of every footprint, with B the plain merge of the bracket
// without the things and O the things as the merge of a still bracket of
// that moment shows them, each channel with |B - O| >= 16 gives
// min(|result - B|, |result - O|) / |B - O|, the smallest of this in the
// merge's tone and in each exposure's (B and O as that exposure shows them,
// where they differ by 16 or more): a place shown as background or thing in
// any one tone is ghost-free. The ratio is the mean: near 0 when every place
// shows either background or thing, about the weight share of one exposure
// for a half-transparent ghost.

#include "KorvoHDRMerge.h"
#include "cli/bracket_generator.h"

#include <QtCore/QVector>

#include <algorithm>
#include <cstdlib>
#include <limits>

inline QImage plainMerge(const QList<QImage>& exposures, const KorvoHDRMergeOptions& options)
{
    QImage result;
    QString error;
    KorvoHDRMerge::merge(exposures, options, result, error);
    return result;
}

inline QImage plainMerge(const QList<QImage>& exposures, bool align)
{
    return plainMerge(exposures, KorvoHDRMergeOptions(false, align));
}

// What the ratio compares a result with: the bracket without the moving
// things, per thing k the still bracket of the moment exposure k was taken
// (every exposure showing the things where exposure k shows them), where
// exposure k shows them in the result's frame (Format_Grayscale8, 255 on a
// thing) and the offsets that place every exposure there.
struct GhostScene
{
    QList<QImage> background;
    QList<QList<QImage>> frozen;
    QList<QImage> footprints;
    QVector<QPoint> offsets;
};

// The ratio over the footprints of exposure `position`, or of every
// exposure when it is -1; the still brackets merged with `options` (those
// of the result, without ghost removal).
inline double ghostRatio(const QImage& result, const GhostScene& scene, const KorvoHDRMergeOptions& options,
                         int position = -1)
{
    const int n = int(scene.background.size());
    const QImage b = plainMerge(scene.background, options);
    QList<QImage> objectMerges;
    for (int k = 0; k < n; ++k)
        objectMerges.append(k == position || position < 0 ? plainMerge(scene.frozen[k], options) : QImage());
    const QVector<QPoint>& offsets = scene.offsets;
    const int w = result.width();
    const int h = result.height();
    // The word exposure j of `bracket` shows at result pixel (x, y), if any.
    auto exposureWord = [&](const QList<QImage>& bracket, int j, int x, int y, QRgb& word) {
        const int sx = x - offsets[j].x();
        const int sy = y - offsets[j].y();
        if (sx < 0 || sy < 0 || sx >= w || sy >= h)
            return false;
        word = bracket[j].pixel(sx, sy);
        return true;
    };
    auto channel = [](QRgb p, int c) { return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p); };

    double sum = 0.0;
    qint64 terms = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb r = result.pixel(x, y);
            for (int k = 0; k < n; ++k) {
                if ((position >= 0 && k != position) || !scene.footprints[k].constScanLine(y)[x])
                    continue;
                // (background, thing) in the merge's tone, then in each exposure's.
                QList<QPair<QRgb, QRgb>> tones{{b.pixel(x, y), objectMerges[k].pixel(x, y)}};
                for (int j = 0; j < n; ++j) {
                    QRgb bj, oj;
                    if (exposureWord(scene.background, j, x, y, bj) && exposureWord(scene.frozen[k], j, x, y, oj))
                        tones.append({bj, oj});
                }
                for (int c = 0; c < 3; ++c) {
                    if (std::abs(channel(tones[0].first, c) - channel(tones[0].second, c)) < 16)
                        continue;
                    double best = std::numeric_limits<double>::max();
                    for (const auto& tone : tones) {
                        const int contrast = std::abs(channel(tone.first, c) - channel(tone.second, c));
                        if (contrast < 16)
                            continue;
                        const int nearest = std::min(std::abs(channel(r, c) - channel(tone.first, c)),
                                                     std::abs(channel(r, c) - channel(tone.second, c)));
                        best = std::min(best, double(nearest) / contrast);
                    }
                    sum += best;
                    ++terms;
                }
            }
        }
    }
    return terms ? sum / double(terms) : 0.0;
}

inline double ghostRatio(const QImage& result, const GhostScene& scene, bool align, int position = -1)
{
    return ghostRatio(result, scene, KorvoHDRMergeOptions(false, align), position);
}

// The scene of a generated bracket with moving things: `moving` must be
// generateBracket(parameters) with parameters.movingObjects > 0.
inline GhostScene generatedGhostScene(const BracketParameters& parameters, const SyntheticBracket& moving)
{
    GhostScene scene;
    BracketParameters still = parameters;
    still.objectsHidden = true;
    scene.background = generateBracket(still).exposures;
    for (int k = 0; k < int(moving.exposures.size()); ++k) {
        BracketParameters moment = parameters;
        moment.objectsFrozenAt = k;
        scene.frozen.append(generateBracket(moment).exposures);
    }
    scene.footprints = moving.footprints;
    scene.offsets = moving.expectedOffsets();
    return scene;
}

inline double ghostRatio(const QImage& result, const BracketParameters& parameters,
                         const SyntheticBracket& moving, bool align)
{
    return ghostRatio(result, generatedGhostScene(parameters, moving), align);
}

#endif // KORVOHDR_TESTS_GHOST_RATIO_H
