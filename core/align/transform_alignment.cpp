#include "core/align/transform_alignment.h"

#include "core/align/pair_model.h"
#include "core/align/robust_model_fit.h"
#include "core/align/tile_matches.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

// Each neighbouring pair is matched twice: on copies reduced to about a
// thousand pixels across, from the translation the bitmap search found, with
// a wide search (a degree of roll moves the corners of a large picture by
// dozens of pixels); then at full size from the reduced fit, with a narrow
// one. The fits map exposure k's points to exposure k + 1's and chain from
// the first exposure on. Only two grey planes are held at a time.

namespace {

constexpr int kReducedSide = 1024;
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
// The F statistic above which a homography's further terms are believed.
constexpr double kPerspectiveEvidence = 10.0;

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

bool spreadEnough(const std::vector<PointMatch>& matches, const std::vector<char>& inlier,
                  int width, int height)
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
    return x1 - x0 >= kMinSpread * width && y1 - y0 >= kMinSpread * height;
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
// pair without keystone, and their noise shows at the corners: the
// similarity through the same tiles is kept unless the homography explains
// them clearly better (an F test of the four further terms on the weighted
// residuals).
PlaneMatrix simplestAdequate(const std::vector<PointMatch>& matches, const ModelFit& homography,
                             int width, int height)
{
    const ModelFit similarity = fitModelRobustly(matches, PlaneModel::Similarity, width / 2.0,
                                                 height / 2.0, std::max(width, height) / 2.0, 1.5);
    if (!similarity.ok)
        return homography.matrix;
    double rssSimilarity = 0, rssHomography = 0;
    int count = 0;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (!homography.inlier[i])
            continue;
        const PointMatch& m = matches[i];
        double x = 0, y = 0;
        if (!mapPoint(similarity.matrix, m.x, m.y, x, y))
            return homography.matrix;
        rssSimilarity += m.weight * ((x - m.tx) * (x - m.tx) + (y - m.ty) * (y - m.ty));
        if (!mapPoint(homography.matrix, m.x, m.y, x, y))
            return similarity.matrix;
        rssHomography += m.weight * ((x - m.tx) * (x - m.tx) + (y - m.ty) * (y - m.ty));
        ++count;
    }
    const int freedom = 2 * count - 8;
    if (freedom <= 0 || !(rssHomography > 0))
        return homography.matrix;
    const double f = ((rssSimilarity - rssHomography) / 4.0) / (rssHomography / freedom);
    return f > kPerspectiveEvidence ? homography.matrix : similarity.matrix;
}

PairFit fitPair(const GreyPlane& a, const GreyPlane& b, QPoint translation, PlaneModel model,
                int pair)
{
    PairFit fit;
    const int width = a.width, height = a.height;
    // One plane is brought onto the other's scale: the darker onto the
    // brighter's, whose levels tell more apart.
    ToneTable tonesA = identityTones(), tonesB = identityTones();
    {
        double meanA = 0, meanB = 0;
        for (int y = 0; y < height; y += 16) {
            for (int x = 0; x < width; x += 4) {
                meanA += a.row(y)[x];
                meanB += b.row(y)[x];
            }
        }
        if (meanA >= meanB)
            tonesB = matchedTones(a, b);
        else
            tonesA = matchedTones(b, a);
    }

    // Reduced copies, searched wide around the translation.
    const int factor = std::max(1, (std::max(width, height) + kReducedSide - 1) / kReducedSide);
    const GreyPlane smallA = factor > 1 ? reducedPlane(a, tonesA, factor) : GreyPlane();
    const GreyPlane smallB = factor > 1 ? reducedPlane(b, tonesB, factor) : GreyPlane();
    const GreyPlane& coarseA = factor > 1 ? smallA : a;
    const GreyPlane& coarseB = factor > 1 ? smallB : b;
    const ToneTable coarseTonesA = factor > 1 ? identityTones() : tonesA;
    const ToneTable coarseTonesB = factor > 1 ? identityTones() : tonesB;
    TileSearch coarse;
    coarse.columns = 16;
    coarse.rows = 12;
    coarse.halfSize = 12;
    coarse.radius = 6;
    coarse.dropClipped = factor == 1;
    const PlaneMatrix coarseStart = translationMatrix(double(translation.x()) / factor,
                                                      double(translation.y()) / factor);
    int tried = 0;
    const std::vector<PointMatch> coarseMatches =
        matchTiles(coarseA, coarseTonesA, coarseB, coarseTonesB, coarseStart, coarse, &tried);
    const ModelFit coarseFit =
        fitModelRobustly(coarseMatches, model, coarseA.width / 2.0,
                         coarseA.height / 2.0, std::max(coarseA.width, coarseA.height) / 2.0, 1.5);
    if (!coarseFit.ok || coarseFit.inliers < kMinSimilarityTiles) {
        fit.failure = tooFew(pair, coarseFit.ok ? coarseFit.inliers : 0, tried);
        return fit;
    }

    // Full size: the reduced fit carried over (reduced pixel c is centred on
    // full-size point factor c + (factor - 1) / 2), searched narrowly.
    const double half = (factor - 1) / 2.0;
    const PlaneMatrix up = multiply(translationMatrix(half, half), scalingMatrix(factor, factor));
    const PlaneMatrix down =
        multiply(scalingMatrix(1.0 / factor, 1.0 / factor), translationMatrix(-half, -half));
    const PlaneMatrix start = multiply(up, multiply(coarseFit.matrix, down));
    TileSearch fine;
    fine.columns = 24;
    fine.rows = 16;
    fine.halfSize = 20;
    fine.radius = 4;
    const std::vector<PointMatch> matches = matchTiles(a, tonesA, b, tonesB, start, fine, &tried);
    const ModelFit result = fitModelRobustly(matches, model, width / 2.0, height / 2.0,
                                             std::max(width, height) / 2.0, 1.5);
    const int needed = model == PlaneModel::Homography ? kMinHomographyTiles : kMinSimilarityTiles;
    if (!result.ok || result.inliers < needed || !spreadEnough(matches, result.inlier, width, height)) {
        fit.failure = tooFew(pair, result.ok ? result.inliers : 0, tried);
        return fit;
    }
    if (!plausible(result.matrix, width, height)) {
        fit.failure = QCoreApplication::translate("KorvoHDRMerge",
                                                  "no plausible camera movement between "
                                                  "exposures %1 and %2")
                          .arg(pair + 1)
                          .arg(pair + 2);
        return fit;
    }
    fit.matrix = result.matrix;
    if (model == PlaneModel::Homography)
        fit.matrix = simplestAdequate(matches, result, width, height);
    return fit;
}

} // namespace

TransformAlignment fitAlignment(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                                KorvoHDRMergeOptions::AlignModel model)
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
    GreyPlane previous = greyPlaneOf(exposures[0]);
    for (int k = 0; k + 1 < n; ++k) {
        GreyPlane next = greyPlaneOf(exposures[k + 1]);
        // Exposure k + 1 is read at x - offset: its points lie at x - offset.
        const QPoint translation = offsets[k] - offsets[k + 1];
        PairFit pair = fitPair(previous, next, translation, planeModel, k);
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
