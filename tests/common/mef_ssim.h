#ifndef KORVOHDR_TESTS_MEF_SSIM_H
#define KORVOHDR_TESTS_MEF_SSIM_H

// MEF-SSIM (K. Ma, K. Zeng, Z. Wang, "Perceptual Quality Assessment for
// Multi-Exposure Image Fusion", IEEE TIP 24(11), 2015): how well a fused
// picture keeps the structure of its exposures. Per 11 x 11 Gaussian window
// (sigma 1.5): the desired contrast is the largest of the exposures', the
// desired structure their structures weighted by contrast^4; the score
// compares the fused patch with that patch (contrast and structure, no
// luminance). Three scales (2 x 2 mean, then every other pixel), weighted
// 0.0448, 0.2856, 0.3001, normalised. Grey as MATLAB's rgb2gray, 0..255.
// Used by the tests and the benchmark; all pictures of one size.

#include <QtCore/QList>
#include <QtGui/QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mefssim {

struct Plane
{
    int w = 0, h = 0;
    std::vector<double> v;
    double& at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
    double at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

inline Plane greyOf(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Plane p;
    p.w = rgb.width();
    p.h = rgb.height();
    p.v.resize(size_t(p.w) * size_t(p.h));
    for (int y = 0; y < p.h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < p.w; ++x)
            p.at(x, y) = 0.298936021293775 * qRed(line[x]) + 0.587043074451121 * qGreen(line[x])
                         + 0.114020904255103 * qBlue(line[x]);
    }
    return p;
}

inline Plane halve(const Plane& p)
{
    Plane q;
    q.w = std::max(1, p.w / 2);
    q.h = std::max(1, p.h / 2);
    q.v.resize(size_t(q.w) * size_t(q.h));
    for (int y = 0; y < q.h; ++y)
        for (int x = 0; x < q.w; ++x) {
            const int x1 = std::min(p.w - 1, 2 * x + 1), y1 = std::min(p.h - 1, 2 * y + 1);
            q.at(x, y) = (p.at(2 * x, 2 * y) + p.at(x1, 2 * y) + p.at(2 * x, y1) + p.at(x1, y1)) / 4.0;
        }
    return q;
}

// The 11 x 11 Gaussian mean of a * b over every window inside the picture.
inline Plane windowMean(const Plane& a, const Plane& b)
{
    static const std::vector<double> kernel = [] {
        std::vector<double> k(11);
        double sum = 0;
        for (int i = 0; i < 11; ++i)
            sum += k[size_t(i)] = std::exp(-(i - 5) * (i - 5) / (2 * 1.5 * 1.5));
        for (double& v : k)
            v /= sum;
        return k;
    }();
    const int ow = a.w - 10, oh = a.h - 10;
    Plane rows;
    rows.w = ow;
    rows.h = a.h;
    rows.v.resize(size_t(ow) * size_t(a.h));
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < ow; ++x) {
            double s = 0;
            for (int i = 0; i < 11; ++i)
                s += kernel[size_t(i)] * a.at(x + i, y) * b.at(x + i, y);
            rows.at(x, y) = s;
        }
    Plane out;
    out.w = ow;
    out.h = oh;
    out.v.resize(size_t(ow) * size_t(oh));
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            double s = 0;
            for (int i = 0; i < 11; ++i)
                s += kernel[size_t(i)] * rows.at(x, y + i);
            out.at(x, y) = s;
        }
    return out;
}

inline double singleScale(const std::vector<Plane>& x, const Plane& y)
{
    const int n = int(x.size());
    auto ones = [](const Plane& like) {
        Plane p = like;
        std::fill(p.v.begin(), p.v.end(), 1.0);
        return p;
    };
    const Plane unit = ones(y);
    std::vector<Plane> mean;
    for (const Plane& e : x)
        mean.push_back(windowMean(e, unit));
    const Plane meanY = windowMean(y, unit);
    std::vector<Plane> pair(size_t(n * n));
    for (int j = 0; j < n; ++j)
        for (int k = j; k < n; ++k)
            pair[size_t(j * n + k)] = windowMean(x[size_t(j)], x[size_t(k)]);
    std::vector<Plane> withY;
    for (const Plane& e : x)
        withY.push_back(windowMean(e, y));
    const Plane yy = windowMean(y, y);
    const double c = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    const size_t count = meanY.v.size();
    std::vector<double> contrast(static_cast<size_t>(n));
    std::vector<double> a(static_cast<size_t>(n));
    for (size_t i = 0; i < count; ++i) {
        double best = 0, weightSum = 0;
        for (int k = 0; k < n; ++k) {
            const double var = pair[size_t(k * n + k)].v[i] - mean[size_t(k)].v[i] * mean[size_t(k)].v[i];
            contrast[size_t(k)] = std::sqrt(std::max(0.0, var));
            best = std::max(best, contrast[size_t(k)]);
            weightSum += std::pow(contrast[size_t(k)], 4);
        }
        for (int k = 0; k < n; ++k)
            a[size_t(k)] = contrast[size_t(k)] > 1e-9 && weightSum > 0
                ? std::pow(contrast[size_t(k)], 4) / (contrast[size_t(k)] * weightSum) : 0.0;
        double norm2 = 0, crossY = 0;
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) {
                const int lo = std::min(j, k), hi = std::max(j, k);
                const double cjk = pair[size_t(lo * n + hi)].v[i] - mean[size_t(lo)].v[i] * mean[size_t(hi)].v[i];
                norm2 += a[size_t(j)] * a[size_t(k)] * cjk;
            }
            crossY += a[size_t(j)] * (withY[size_t(j)].v[i] - mean[size_t(j)].v[i] * meanY.v[i]);
        }
        const double varY = std::max(0.0, yy.v[i] - meanY.v[i] * meanY.v[i]);
        const double covHatY = norm2 > 1e-12 ? best / std::sqrt(norm2) * crossY : 0.0;
        total += (2 * covHatY + c) / (best * best + varY + c);
    }
    return count ? total / double(count) : 1.0;
}

} // namespace mefssim

// The MEF-SSIM of `fused` against `exposures` (all of one size, at least
// 11 x 11 at the coarsest of the three scales).
inline double mefSsim(const QList<QImage>& exposures, const QImage& fused)
{
    std::vector<mefssim::Plane> x;
    for (const QImage& e : exposures)
        x.push_back(mefssim::greyOf(e));
    mefssim::Plane y = mefssim::greyOf(fused);
    const double beta[3] = {0.0448, 0.2856, 0.3001};
    const double betaSum = beta[0] + beta[1] + beta[2];
    double score = 1.0;
    for (int scale = 0; scale < 3; ++scale) {
        const double q = mefssim::singleScale(x, y);
        score *= std::pow(std::max(q, 1e-6), beta[scale] / betaSum);
        if (scale < 2) {
            for (mefssim::Plane& p : x)
                p = mefssim::halve(p);
            y = mefssim::halve(y);
        }
    }
    return score;
}

#endif // KORVOHDR_TESTS_MEF_SSIM_H
