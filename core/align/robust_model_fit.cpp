#include "core/align/robust_model_fit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

// The solves run on coordinates centred on the picture and divided by half
// its larger side, so that the normal equations of a homography stay well
// conditioned; the matrix is brought back to pixels at the end.

namespace {

constexpr int kConsensusRounds = 400;
constexpr int kRefinements = 4;
// The least residual (pixels) under which a match still agrees, however
// tightly the others agree. Tiles of a sharp, clean pair scatter by a few
// hundredths of a pixel, a few of them by tenths (an edge whose profile
// the tone curve bends): a wider floor keeps those, and their pull shows
// at the corners of a homography.
constexpr double kSmallestLimit = 0.1;

// Solves the n x n system a x = b (row-major) by elimination with partial
// pivoting; false when it is singular.
bool solve(int n, std::vector<double> a, std::vector<double> b, std::vector<double>& x)
{
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::abs(a[size_t(r * n + c)]) > std::abs(a[size_t(pivot * n + c)]))
                pivot = r;
        if (std::abs(a[size_t(pivot * n + c)]) < 1e-12)
            return false;
        if (pivot != c) {
            for (int k = 0; k < n; ++k)
                std::swap(a[size_t(c * n + k)], a[size_t(pivot * n + k)]);
            std::swap(b[size_t(c)], b[size_t(pivot)]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[size_t(r * n + c)] / a[size_t(c * n + c)];
            for (int k = c; k < n; ++k)
                a[size_t(r * n + k)] -= f * a[size_t(c * n + k)];
            b[size_t(r)] -= f * b[size_t(c)];
        }
    }
    x.assign(size_t(n), 0.0);
    for (int r = n - 1; r >= 0; --r) {
        double s = b[size_t(r)];
        for (int k = r + 1; k < n; ++k)
            s -= a[size_t(r * n + k)] * x[size_t(k)];
        x[size_t(r)] = s / a[size_t(r * n + r)];
    }
    return true;
}

// Accumulates the normal equations of rows (coefficients, value).
struct NormalEquations
{
    explicit NormalEquations(int n) : n(n), ata(size_t(n * n)), atb(size_t(n)) {}
    void add(const double* row, double value, double weight)
    {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j)
                ata[size_t(i * n + j)] += weight * row[i] * row[j];
            atb[size_t(i)] += weight * row[i] * value;
        }
    }
    int n;
    std::vector<double> ata, atb;
};

bool leastSquares(const std::vector<PointMatch>& m, const std::vector<char>& use, PlaneModel model,
                  PlaneMatrix& out)
{
    std::vector<double> p;
    if (model == PlaneModel::Similarity) {
        NormalEquations eq(4);
        for (size_t i = 0; i < m.size(); ++i) {
            if (!use[i])
                continue;
            const double rx[4] = {m[i].x, -m[i].y, 1, 0};
            const double ry[4] = {m[i].y, m[i].x, 0, 1};
            eq.add(rx, m[i].tx, m[i].weight);
            eq.add(ry, m[i].ty, m[i].weight);
        }
        if (!solve(4, eq.ata, eq.atb, p))
            return false;
        out = {p[0], -p[1], p[2], p[1], p[0], p[3], 0, 0, 1};
        return true;
    }
    NormalEquations eq(8);
    for (size_t i = 0; i < m.size(); ++i) {
        if (!use[i])
            continue;
        const double x = m[i].x, y = m[i].y, tx = m[i].tx, ty = m[i].ty;
        const double rx[8] = {x, y, 1, 0, 0, 0, -x * tx, -y * tx};
        const double ry[8] = {0, 0, 0, x, y, 1, -x * ty, -y * ty};
        eq.add(rx, tx, m[i].weight);
        eq.add(ry, ty, m[i].weight);
    }
    if (!solve(8, eq.ata, eq.atb, p))
        return false;
    out = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 1};
    return true;
}

double residual(const PlaneMatrix& h, const PointMatch& m)
{
    double x = 0, y = 0;
    if (!mapPoint(h, m.x, m.y, x, y))
        return 1e30;
    return std::sqrt((x - m.tx) * (x - m.tx) + (y - m.ty) * (y - m.ty));
}

// Squared residual under a mapping without perspective (the consensus
// candidates): no division, no root, for the many matches each round counts.
inline double affineResidual2(const PlaneMatrix& h, const PointMatch& m)
{
    const double dx = h[0] * m.x + h[1] * m.y + h[2] - m.tx;
    const double dy = h[3] * m.x + h[4] * m.y + h[5] - m.ty;
    return dx * dx + dy * dy;
}

// The similarity through two matches: t = a z + b in complex numbers.
bool similarityOfTwo(const PointMatch& p, const PointMatch& q, PlaneMatrix& out)
{
    const std::complex<double> z1(p.x, p.y), z2(q.x, q.y), w1(p.tx, p.ty), w2(q.tx, q.ty);
    if (std::abs(z1 - z2) < 1e-3)
        return false;
    const std::complex<double> a = (w1 - w2) / (z1 - z2);
    const std::complex<double> b = w1 - a * z1;
    out = {a.real(), -a.imag(), b.real(), a.imag(), a.real(), b.imag(), 0, 0, 1};
    return true;
}

} // namespace

ModelFit fitModelRobustly(const std::vector<PointMatch>& matches, PlaneModel model,
                          double centreX, double centreY, double radius, double threshold)
{
    ModelFit fit;
    const size_t n = matches.size();
    fit.inlier.assign(n, 0);
    if (n < 2 || !(radius > 0))
        return fit;
    const double s = 1.0 / radius;
    std::vector<PointMatch> norm(n);
    for (size_t i = 0; i < n; ++i) {
        const PointMatch& m = matches[i];
        norm[i] = {(m.x - centreX) * s, (m.y - centreY) * s, (m.tx - centreX) * s,
                   (m.ty - centreY) * s, m.weight};
    }
    const double firstThreshold = threshold * s;
    const double firstThreshold2 = firstThreshold * firstThreshold;

    // Consensus: a fixed sequence of pairs, so that the answer never varies.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state](size_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return size_t((state >> 33) % bound);
    };
    int bestCount = -1;
    PlaneMatrix best = identityMatrix();
    for (int round = 0; round < kConsensusRounds; ++round) {
        const size_t i = next(n), j = next(n);
        PlaneMatrix candidate;
        if (i == j || !similarityOfTwo(norm[i], norm[j], candidate))
            continue;
        int count = 0;
        for (size_t k = 0; k < n; ++k)
            count += affineResidual2(candidate, norm[k]) < firstThreshold2;
        if (count > bestCount) {
            bestCount = count;
            best = candidate;
        }
    }
    if (bestCount < 2)
        return fit;
    std::vector<char> use(n);
    for (size_t k = 0; k < n; ++k)
        use[k] = affineResidual2(best, norm[k]) < firstThreshold2;

    PlaneMatrix h = best;
    std::vector<double> errors;
    for (int round = 0; round < kRefinements; ++round) {
        if (!leastSquares(norm, use, model, h))
            return fit;
        errors.clear();
        for (size_t k = 0; k < n; ++k)
            if (use[k])
                errors.push_back(residual(h, norm[k]));
        if (errors.empty())
            return fit;
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        const double sigma = 1.4826 * errors[errors.size() / 2];
        const double limit = std::min(firstThreshold, std::max(3.0 * sigma, kSmallestLimit * s));
        for (size_t k = 0; k < n; ++k)
            use[k] = residual(h, norm[k]) < limit;
    }
    if (!leastSquares(norm, use, model, h))
        return fit;

    // Back to pixels: M = N^-1 Mn N with N = scale(s) translate(-centre).
    const PlaneMatrix toNorm = multiply(scalingMatrix(s, s), translationMatrix(-centreX, -centreY));
    const PlaneMatrix fromNorm =
        multiply(translationMatrix(centreX, centreY), scalingMatrix(radius, radius));
    fit.matrix = normalised(multiply(fromNorm, multiply(h, toNorm)));
    double sum = 0;
    for (size_t k = 0; k < n; ++k) {
        fit.inlier[k] = use[k];
        if (use[k]) {
            ++fit.inliers;
            const double e = residual(fit.matrix, matches[k]);
            sum += e * e;
        }
    }
    fit.rms = fit.inliers > 0 ? std::sqrt(sum / fit.inliers) : 0.0;
    fit.ok = fit.inliers >= 2;
    return fit;
}
