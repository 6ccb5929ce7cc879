#include "core/align/transform_alignment.h"

#include "core/align/camera_rotation_fit.h"
#include "core/align/pair_model.h"
#include "core/align/robust_model_fit.h"
#include "core/align/tile_matches.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

// Each exposure's greys are kept at three sizes: reduced to about 256
// pixels across, to about a thousand, and full size (reduced copies made
// once, without the pair's tone tables: those are applied as tiles are
// read). Each neighbouring pair is matched from the smallest up: the smallest
// searched a few pixels around the translation the bitmap search found (a
// degree of roll moves the corners of a large picture by dozens of
// full-size pixels), each larger one only a pixel or two around the fit
// of the one below. The fits map exposure k's points to exposure k + 1's
// and chain from the first exposure on. Only two exposures' greys are held
// at a time.

namespace {

constexpr int kSmallSide = 256;
constexpr int kMiddleSide = 1024;
// Fewest agreeing tiles for a fit, and the share of the picture (width and
// height) they must spread over, so that rotation and perspective are
// measured rather than guessed from one corner.
constexpr int kMinSimilarityTiles = 12;
constexpr int kMinHomographyTiles = 16;
constexpr double kMinSpread = 0.4;
// What a hand-held bracket can plausibly do between two frames.
constexpr double kMaxRotationDegrees = 10.0;
constexpr double kMaxScaleChange = 0.1;
constexpr double kMaxPerspective = 0.1;
// The share of the simpler model's residual a richer one must leave at most
// to be believed (simplestAdequate).
constexpr double kTurnExplains = 0.5;
constexpr double kHomographyExplains = 1.0 / 3.0;

struct PairFit
{
    PlaneMatrix matrix = identityMatrix();
    QString failure; // empty when the fit holds
};

QString tooFew(int pair, int usable, int tried)
{
    return QCoreApplication::translate("KorvoHDRMerge",
                                       "too few textured tiles between exposures %1 and %2 "
                                       "(%3 of %4 usable)")
        .arg(pair + 1)
        .arg(pair + 2)
        .arg(usable)
        .arg(tried);
}

// A homography needs its tiles spread both across and down the picture; a
// similarity's roll and scale are held by a band of tiles either way (the
// city under a cloudy sky).
bool spreadEnough(const std::vector<PointMatch>& matches, const std::vector<char>& inlier,
                  int width, int height, PlaneModel model)
{
    double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (!inlier[i])
            continue;
        x0 = std::min(x0, matches[i].x);
        x1 = std::max(x1, matches[i].x);
        y0 = std::min(y0, matches[i].y);
        y1 = std::max(y1, matches[i].y);
    }
    const bool across = x1 - x0 >= kMinSpread * width, down = y1 - y0 >= kMinSpread * height;
    return model == PlaneModel::Homography ? across && down : across || down;
}

// True when the mapping is what a hand-held camera can do: small roll, scale
// and perspective, the picture's corners mapped in front of the camera.
bool plausible(const PlaneMatrix& m, int width, int height)
{
    const double scale = std::sqrt(std::abs(m[0] * m[4] - m[1] * m[3]));
    const double rotation = std::atan2(m[3] - m[1], m[0] + m[4]) * 180.0 / M_PI;
    if (!(std::abs(scale - 1.0) <= kMaxScaleChange) || !(std::abs(rotation) <= kMaxRotationDegrees))
        return false;
    const double corners[4][2] = {{0, 0}, {double(width), 0}, {0, double(height)},
                                  {double(width), double(height)}};
    for (const auto& c : corners) {
        const double w = m[6] * c[0] + m[7] * c[1] + m[8];
        if (!(std::abs(w - 1.0) <= kMaxPerspective))
            return false;
    }
    return true;
}

// A homography's two perspective terms are barely held by the tiles of a
// pair without strong keystone, and their noise shows at the corners. Three
// models are fitted to the homography's agreeing tiles: a similarity (the
// camera moved sideways, rolled and zoomed), a camera turned about its centre
// (four numbers too, its keystone tied to its shift by the focal length) and
// the homography. What the tiles leave unexplained is mostly not noise but
// the scene's depth, the lens's distortion and things that moved: a test of
// significance on it believes any further term. So each richer model must
// explain most of what the simpler one leaves: the turned camera half of the
// similarity's residual, the homography two thirds of the better one's.
PlaneMatrix simplestAdequate(const std::vector<PointMatch>& matches, const ModelFit& homography,
                             int width, int height, double focal)
{
    const ModelFit similarity = fitModelRobustly(matches, PlaneModel::Similarity, width / 2.0,
                                                 height / 2.0, std::max(width, height) / 2.0, 1.5);
    if (!similarity.ok)
        return homography.matrix;
    auto rssOf = [&](const PlaneMatrix& h, double& rss) {
        rss = 0;
        for (size_t i = 0; i < matches.size(); ++i) {
            if (!homography.inlier[i])
                continue;
            const PointMatch& m = matches[i];
            double x = 0, y = 0;
            if (!mapPoint(h, m.x, m.y, x, y))
                return false;
            rss += m.weight * ((x - m.tx) * (x - m.tx) + (y - m.ty) * (y - m.ty));
        }
        return true;
    };
    double rssSimilarity = 0, rssHomography = 0;
    if (!rssOf(similarity.matrix, rssSimilarity))
        return homography.matrix;
    if (!rssOf(homography.matrix, rssHomography))
        return similarity.matrix;
    const CameraRotation turned = fitCameraRotation(matches, homography.inlier, width / 2.0,
                                                    height / 2.0, focal, similarity.matrix);
    double rssTurned = 0;
    const bool useTurned = turned.ok && rssOf(turned.matrix, rssTurned)
        && rssTurned < kTurnExplains * rssSimilarity;
    const double rssSimple = useTurned ? rssTurned : rssSimilarity;
    return rssHomography < kHomographyExplains * rssSimple
        ? homography.matrix
        : useTurned ? turned.matrix : similarity.matrix;
}

// The tiles without clipped or black pixels, when they are at least half of
// all (a bright sky or a dark frame leaves fewer: then none).
std::vector<PointMatch> cleanTiles(const std::vector<PointMatch>& matches)
{
    std::vector<PointMatch> clean;
    for (const PointMatch& m : matches)
        if (!m.clipped)
            clean.push_back(m);
    if (2 * clean.size() < matches.size() || clean.size() == matches.size())
        clean.clear();
    return clean;
}

// One exposure's greys: full size, and reduced by `middleFactor` and by
// `smallFactor` (both counted from full size; 1 when the picture is already
// that small, the plane then left empty).
struct GreyLevels
{
    GreyPlane full;
    GreyPlane middle;
    GreyPlane small;
    int middleFactor = 1;
    int smallFactor = 1;

    const GreyPlane& at(int factor) const
    {
        return factor == 1 ? full : factor == middleFactor ? middle : small;
    }
};

int factorFor(int side, int target) { return std::max(1, (side + target - 1) / target); }

GreyLevels greyLevelsOf(const QImage& words, const QImage& grey)
{
    GreyLevels levels;
    levels.full = grey.size() == words.size() ? GreyPlane::over(grey) : greyPlaneOf(words);
    const int side = std::max(words.width(), words.height());
    levels.middleFactor = factorFor(side, kMiddleSide);
    if (levels.middleFactor > 1)
        levels.middle = reducedPlane(levels.full, levels.middleFactor);
    const GreyPlane& above = levels.middleFactor > 1 ? levels.middle : levels.full;
    const int further = factorFor(std::max(above.width, above.height), kSmallSide);
    levels.smallFactor = levels.middleFactor * further;
    if (further > 1)
        levels.small = reducedPlane(above, further);
    else
        levels.smallFactor = levels.middleFactor;
    return levels;
}

// Pixel c of a plane reduced by `factor` is centred on full-size point
// factor c + (factor - 1) / 2.
PlaneMatrix toFullSize(int factor)
{
    const double half = (factor - 1) / 2.0;
    return multiply(translationMatrix(half, half), scalingMatrix(factor, factor));
}

PlaneMatrix fromFullSize(int factor)
{
    const double half = (factor - 1) / 2.0;
    return multiply(scalingMatrix(1.0 / factor, 1.0 / factor), translationMatrix(-half, -half));
}

// A mapping between full-size points as it reads between the points of
// planes reduced by `factor`.
PlaneMatrix atFactor(const PlaneMatrix& full, int factor)
{
    return factor == 1 ? full : multiply(fromFullSize(factor), multiply(full, toFullSize(factor)));
}

PlaneMatrix fromFactor(const PlaneMatrix& reduced, int factor)
{
    return factor == 1 ? reduced
                       : multiply(toFullSize(factor), multiply(reduced, fromFullSize(factor)));
}

// `density` multiplies the tiles of every size along both sides.
PairFit fitPair(const GreyLevels& a, const GreyLevels& b, QPoint translation, PlaneModel model,
                int pair, int density)
{
    PairFit fit;
    const int width = a.full.width, height = a.full.height;
    // One plane is brought onto the other's scale: the darker onto the
    // brighter's, whose levels tell more apart. The middle size is plenty
    // for the histograms.
    ToneTable tonesA = identityTones(), tonesB = identityTones();
    {
        const GreyPlane& ma = a.at(a.middleFactor);
        const GreyPlane& mb = b.at(b.middleFactor);
        double meanA = 0, meanB = 0;
        for (int y = 0; y < ma.height; y += 4) {
            for (int x = 0; x < ma.width; x += 2) {
                meanA += ma.row(y)[x];
                meanB += mb.row(y)[x];
            }
        }
        if (meanA >= meanB)
            tonesB = matchedTones(ma, mb);
        else
            tonesA = matchedTones(mb, ma);
    }

    // From the smallest size up. The smallest starts from the translation
    // and fits a similarity at most (perspective is barely held by its few
    // pixels); the others start from the fit below, searched narrowly, and
    // fit the asked model.
    struct Stage
    {
        int factor;
        TileSearch search;
    };
    std::vector<Stage> stages;
    {
        TileSearch small;
        small.columns = 16 * density;
        small.rows = 12 * density;
        small.halfSize = 8;
        small.radius = 4;
        small.dropClipped = a.smallFactor == 1;
        stages.push_back({a.smallFactor, small});
    }
    if (a.middleFactor > 1 && a.middleFactor < a.smallFactor) {
        TileSearch middle;
        middle.columns = 16 * density;
        middle.rows = 12 * density;
        middle.halfSize = 12;
        middle.radius = a.smallFactor / a.middleFactor > 3 ? 3 : 2;
        middle.dropClipped = false;
        stages.push_back({a.middleFactor, middle});
    }
    if (a.smallFactor > 1) {
        TileSearch full;
        full.columns = 24 * density;
        full.rows = 16 * density;
        full.halfSize = 20;
        full.radius = stages.back().factor > 3 ? 3 : 2;
        stages.push_back({1, full});
    }

    PlaneMatrix current = translationMatrix(translation.x(), translation.y());
    int tried = 0;
    for (size_t i = 0; i < stages.size(); ++i) {
        const Stage& stage = stages[i];
        const bool last = i + 1 == stages.size();
        const GreyPlane& pa = a.at(stage.factor);
        const GreyPlane& pb = b.at(stage.factor);
        // Every size refines its tiles: a parabola alone leaves the larger
        // rotations' corner tiles at the edge of the next size's search.
        const std::vector<PointMatch> matches = matchTiles(
            pa, tonesA, pb, tonesB, atFactor(current, stage.factor), stage.search, &tried);
        const PlaneModel stageModel = i == 0 ? PlaneModel::Similarity : model;
        const ModelFit result = fitModelRobustly(matches, stageModel, pa.width / 2.0,
                                                 pa.height / 2.0,
                                                 std::max(pa.width, pa.height) / 2.0, 1.5);
        // A denser grid asks for as many more tiles: as few as a sparse one
        // would need are too few of so many to trust.
        const int needed =
            (last && model == PlaneModel::Homography ? kMinHomographyTiles : kMinSimilarityTiles)
            * density;
        if (!result.ok || result.inliers < needed
            || (last && !spreadEnough(matches, result.inlier, pa.width, pa.height, model))) {
            fit.failure = tooFew(pair, result.ok ? result.inliers : 0, tried);
            return fit;
        }
        current = fromFactor(result.matrix, stage.factor);
        if (last && model == PlaneModel::Homography) {
            current = simplestAdequate(matches, result, width, height, 0.0);
            // The free homography's perspective terms follow the few tiles
            // at its edges most: partly clipped tiles (an edge into a blown
            // window, whose profile differs between exposures) bend it by
            // a tenth of a pixel at the corners. Refitted on the clean tiles
            // where they are plenty; the choice of model stays with all.
            if (current == result.matrix) {
                const std::vector<PointMatch> clean = cleanTiles(matches);
                const ModelFit refit = fitModelRobustly(clean, PlaneModel::Homography,
                                                        pa.width / 2.0, pa.height / 2.0,
                                                        std::max(pa.width, pa.height) / 2.0, 1.5);
                if (refit.ok && refit.inliers >= needed
                    && spreadEnough(clean, refit.inlier, pa.width, pa.height, model))
                    current = refit.matrix;
            }
        }
    }
    if (!plausible(current, width, height)) {
        fit.failure = QCoreApplication::translate("KorvoHDRMerge",
                                                  "no plausible camera movement between "
                                                  "exposures %1 and %2")
                          .arg(pair + 1)
                          .arg(pair + 2);
        return fit;
    }
    fit.matrix = current;
    return fit;
}

} // namespace

TransformAlignment fitAlignment(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                                KorvoHDRMergeOptions::AlignModel model, const QList<QImage>& greys)
{
    TransformAlignment fit;
    fit.placement.offsets = offsets;
    const int n = int(exposures.size());
    if (model == KorvoHDRMergeOptions::Translation || n < 2 || offsets.size() < n)
        return fit;
    const PlaneModel planeModel = model == KorvoHDRMergeOptions::Homography
        ? PlaneModel::Homography
        : PlaneModel::Similarity;

    // A pair with too little in common (a nearly black exposure beside a
    // bright one) keeps the translation the bitmap search found; the others
    // keep their fit. Only when no pair could be fitted is the placement the
    // whole-pixel one.
    std::vector<PlaneMatrix> chained(size_t(n), identityMatrix());
    QStringList failures;
    auto levelsOf = [&](int k) { return greyLevelsOf(exposures[k], greys.value(k)); };
    GreyLevels previous = levelsOf(0);
    for (int k = 0; k + 1 < n; ++k) {
        GreyLevels next = levelsOf(k + 1);
        // Exposure k + 1 is read at x - offset: its points lie at x - offset.
        const QPoint translation = offsets[k] - offsets[k + 1];
        PairFit pair = fitPair(previous, next, translation, planeModel, k, 1);
        if (!pair.failure.isEmpty()) {
            // Texture in one part of the picture only (a dark frame, a
            // bright sky): twice the tiles each way, for a similarity.
            PairFit retry = fitPair(previous, next, translation, PlaneModel::Similarity, k, 2);
            if (retry.failure.isEmpty())
                pair = std::move(retry);
        }
        if (!pair.failure.isEmpty()) {
            failures.append(pair.failure);
            pair.matrix = translationMatrix(translation.x(), translation.y());
        }
        chained[size_t(k + 1)] = normalised(multiply(pair.matrix, chained[size_t(k)]));
        previous = std::move(next);
    }
    if (failures.size() == n - 1) {
        fit.fallbackReason = failures.join(QStringLiteral("; "));
        return fit;
    }
    if (!failures.isEmpty())
        fit.fallbackReason = QCoreApplication::translate("KorvoHDRMerge",
                                                         "%1; placed by translation there")
                                 .arg(failures.join(QStringLiteral("; ")));

    fit.model = model;
    fit.placement.transforms.clear();
    fit.placement.offsets.clear();
    for (int k = 0; k < n; ++k) {
        const PlaneMatrix& m = chained[size_t(k)];
        fit.placement.transforms.append(toQTransform(m));
        fit.placement.offsets.append(QPoint(-int(std::lround(m[2] / m[8])), -int(std::lround(m[5] / m[8]))));
    }
    return fit;
}
