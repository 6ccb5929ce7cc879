#include "core/align/camera_rotation_fit.h"

#include <algorithm>
#include <cmath>

// The fit runs on coordinates centred on the picture and divided by half its
// larger side; the focal length is then phi in those units, a frame's point
// (u, v) the ray (u, v, phi). Gauss-Newton on the rotation vector and the log
// of the scale, the Jacobian by central differences (four numbers, a few
// hundred matches: cheap).

namespace {

constexpr int kIterations = 12;
// Half the larger side of a 35 mm frame: a focal length in pixels over half
// the larger side is the 35 mm-equivalent focal length over this.
constexpr double kHalfFrameMm = 18.0;
// Focal lengths tried when the camera's is unknown, 35 mm-equivalent.
constexpr double kShortestMm = 12.0;
constexpr double kLongestMm = 800.0;
constexpr int kFocalSteps = 24;

struct Normalised
{
    double u, v, tu, tv, w;
};

using Rotation = std::array<double, 9>;

Rotation rodrigues(double wx, double wy, double wz)
{
    const double angle = std::sqrt(wx * wx + wy * wy + wz * wz);
    if (angle < 1e-15)
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double kx = wx / angle, ky = wy / angle, kz = wz / angle;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return {t * kx * kx + c,      t * kx * ky - s * kz, t * kx * kz + s * ky,
            t * kx * ky + s * kz, t * ky * ky + c,      t * ky * kz - s * kx,
            t * kx * kz - s * ky, t * ky * kz + s * kx, t * kz * kz + c};
}

// The mapping in normalised coordinates: diag(s phi, s phi, 1) R diag(1/phi, 1/phi, 1).
PlaneMatrix normalisedMatrix(const double q[4], double phi)
{
    const Rotation r = rodrigues(q[0], q[1], q[2]);
    const double s = std::exp(q[3]);
    return {s * r[0],   s * r[1],   s * phi * r[2],
            s * r[3],   s * r[4],   s * phi * r[5],
            r[6] / phi, r[7] / phi, r[8]};
}

double rssOf(const std::vector<Normalised>& m, const PlaneMatrix& h)
{
    double sum = 0;
    for (const Normalised& p : m) {
        const double w = h[6] * p.u + h[7] * p.v + h[8];
        if (!(w > 1e-9))
            return 1e300;
        const double dx = (h[0] * p.u + h[1] * p.v + h[2]) / w - p.tu;
        const double dy = (h[3] * p.u + h[4] * p.v + h[5]) / w - p.tv;
        sum += p.w * (dx * dx + dy * dy);
    }
    return sum;
}

// Gauss-Newton from q; returns the residual, q updated.
double refine(const std::vector<Normalised>& m, double phi, double q[4])
{
    const double eps = 1e-6;
    double current = rssOf(m, normalisedMatrix(q, phi));
    for (int it = 0; it < kIterations; ++it) {
        // Each match's two residuals and their derivatives.
        double ata[16] = {}, atb[4] = {};
        PlaneMatrix plus[4], minus[4];
        for (int j = 0; j < 4; ++j) {
            double qp[4] = {q[0], q[1], q[2], q[3]}, qm[4] = {q[0], q[1], q[2], q[3]};
            qp[j] += eps;
            qm[j] -= eps;
            plus[j] = normalisedMatrix(qp, phi);
            minus[j] = normalisedMatrix(qm, phi);
        }
        const PlaneMatrix h = normalisedMatrix(q, phi);
        auto map = [](const PlaneMatrix& g, const Normalised& p, double& x, double& y) {
            const double w = g[6] * p.u + g[7] * p.v + g[8];
            x = (g[0] * p.u + g[1] * p.v + g[2]) / w;
            y = (g[3] * p.u + g[4] * p.v + g[5]) / w;
        };
        for (const Normalised& p : m) {
            double x, y;
            map(h, p, x, y);
            double jx[4], jy[4];
            for (int j = 0; j < 4; ++j) {
                double xp, yp, xm, ym;
                map(plus[j], p, xp, yp);
                map(minus[j], p, xm, ym);
                jx[j] = (xp - xm) / (2 * eps);
                jy[j] = (yp - ym) / (2 * eps);
            }
            const double rx = p.tu - x, ry = p.tv - y;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j)
                    ata[i * 4 + j] += p.w * (jx[i] * jx[j] + jy[i] * jy[j]);
                atb[i] += p.w * (jx[i] * rx + jy[i] * ry);
            }
        }
        // Solve the 4 x 4 system by Cholesky (it is symmetric, positive
        // definite unless the matches say nothing).
        double l[16] = {};
        bool singular = false;
        for (int i = 0; i < 4 && !singular; ++i) {
            for (int j = 0; j <= i; ++j) {
                double s = ata[i * 4 + j];
                for (int k = 0; k < j; ++k)
                    s -= l[i * 4 + k] * l[j * 4 + k];
                if (i == j) {
                    if (!(s > 1e-18)) {
                        singular = true;
                        break;
                    }
                    l[i * 4 + i] = std::sqrt(s);
                } else {
                    l[i * 4 + j] = s / l[j * 4 + j];
                }
            }
        }
        if (singular)
            break;
        double z[4], step[4];
        for (int i = 0; i < 4; ++i) {
            double s = atb[i];
            for (int k = 0; k < i; ++k)
                s -= l[i * 4 + k] * z[k];
            z[i] = s / l[i * 4 + i];
        }
        for (int i = 3; i >= 0; --i) {
            double s = z[i];
            for (int k = i + 1; k < 4; ++k)
                s -= l[k * 4 + i] * step[k];
            step[i] = s / l[i * 4 + i];
        }
        // Halve the step until it helps.
        double next[4];
        double nextRss = current;
        double factor = 1;
        for (int tries = 0; tries < 8; ++tries, factor *= 0.5) {
            for (int i = 0; i < 4; ++i)
                next[i] = q[i] + factor * step[i];
            nextRss = rssOf(m, normalisedMatrix(next, phi));
            if (nextRss < current)
                break;
        }
        if (!(nextRss < current))
            break;
        const double moved = std::abs(factor * step[0]) + std::abs(factor * step[1])
            + std::abs(factor * step[2]) + std::abs(factor * step[3]);
        std::copy(next, next + 4, q);
        current = nextRss;
        if (moved < 1e-12)
            break;
    }
    return current;
}

} // namespace

CameraRotation fitCameraRotation(const std::vector<PointMatch>& matches,
                                 const std::vector<char>& use, double centreX, double centreY,
                                 double focal, const PlaneMatrix& start)
{
    CameraRotation fit;
    const double radius = std::max(centreX, centreY);
    if (!(radius > 0))
        return fit;
    const double s = 1.0 / radius;
    std::vector<Normalised> m;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (!use[i])
            continue;
        const PointMatch& p = matches[i];
        m.push_back({(p.x - centreX) * s, (p.y - centreY) * s, (p.tx - centreX) * s,
                     (p.ty - centreY) * s, p.weight});
    }
    if (m.size() < 3)
        return fit;

    // The first guess from the similarity, brought to normalised coordinates.
    const PlaneMatrix toNorm = multiply(scalingMatrix(s, s), translationMatrix(-centreX, -centreY));
    const PlaneMatrix fromNorm =
        multiply(translationMatrix(centreX, centreY), scalingMatrix(radius, radius));
    const PlaneMatrix g = normalised(multiply(toNorm, multiply(start, fromNorm)));
    const double startScale = std::hypot(g[0], g[3]);
    const double startRoll = std::atan2(g[3], g[0]);
    auto guess = [&](double phi, double q[4]) {
        q[0] = -std::atan(g[5] / (startScale * phi));
        q[1] = std::atan(g[2] / (startScale * phi));
        q[2] = startRoll;
        q[3] = std::log(startScale > 0 ? startScale : 1.0);
    };

    double bestQ[4] = {};
    double bestPhi = 0, bestRss = 1e300;
    if (focal > 0) {
        bestPhi = focal * s;
        guess(bestPhi, bestQ);
        bestRss = refine(m, bestPhi, bestQ);
    } else {
        const double lo = std::log(kShortestMm / kHalfFrameMm);
        const double hi = std::log(kLongestMm / kHalfFrameMm);
        for (int k = 0; k < kFocalSteps; ++k) {
            const double phi = std::exp(lo + (hi - lo) * k / (kFocalSteps - 1));
            double q[4];
            guess(phi, q);
            const double rss = refine(m, phi, q);
            if (rss < bestRss) {
                bestRss = rss;
                bestPhi = phi;
                std::copy(q, q + 4, bestQ);
            }
        }
    }
    if (!(bestRss < 1e300))
        return fit;
    fit.matrix = normalised(multiply(fromNorm, multiply(normalisedMatrix(bestQ, bestPhi), toNorm)));
    fit.focal = bestPhi * radius;
    fit.pitch = bestQ[0];
    fit.yaw = bestQ[1];
    fit.roll = bestQ[2];
    fit.scale = std::exp(bestQ[3]);
    fit.rss = bestRss * radius * radius;
    fit.ok = true;
    return fit;
}
