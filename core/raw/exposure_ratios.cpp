#include "core/raw/exposure_ratios.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace korvohdr {

namespace {

constexpr int kEnoughSamples = 1000;
constexpr int kRowStep = 7; // a sample of rows is plenty for a median

// Median of b / a over photosites both frames show between a hundredth and
// four fifths of their range; NaN when too few.
double measuredRatio(const RawBracket& bracket, int a, int b, const QList<QPoint>& offsets)
{
    const RawFrameInfo& ia = bracket.infos[size_t(a)];
    const RawFrameInfo& ib = bracket.infos[size_t(b)];
    const RawMosaic& ma = bracket.mosaics[size_t(a)];
    const RawMosaic& mb = bracket.mosaics[size_t(b)];
    const QPoint da = offsets.value(a), db = offsets.value(b);
    std::vector<float> ratios;
    for (int y = 0; y < ma.height; y += kRowStep) {
        const int ya = y - da.y(), yb = y - db.y();
        if (ya < 0 || ya >= ma.height || yb < 0 || yb >= mb.height)
            continue;
        for (int x = 0; x < ma.width; ++x) {
            const int xa = x - da.x(), xb = x - db.x();
            if (xa < 0 || xa >= ma.width || xb < 0 || xb >= mb.width)
                continue;
            const int k = (y & 1) * 2 + (x & 1);
            const float sa = float(ma.row(ya)[xa]) - ia.black[size_t(k)];
            const float sb = float(mb.row(yb)[xb]) - ib.black[size_t(k)];
            const float ra = ia.white - ia.black[size_t(k)], rb = ib.white - ib.black[size_t(k)];
            if (sa > 0.01f * ra && sa < 0.8f * ra && sb > 0.01f * rb && sb < 0.8f * rb)
                ratios.push_back(sb / sa);
        }
    }
    if (int(ratios.size()) < kEnoughSamples)
        return std::nan("");
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
    return double(ratios[ratios.size() / 2]);
}

} // namespace

void refineRelativeExposures(RawBracket& bracket, const QList<QPoint>& offsets)
{
    QList<double>& rel = bracket.relativeExposures;
    std::vector<int> order(size_t(rel.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rel[a] < rel[b]; });
    const QList<double> nominal = rel;
    for (size_t i = 1; i < order.size(); ++i) {
        const int a = order[i - 1], b = order[i];
        const double expected = nominal[b] / nominal[a];
        const double measured = measuredRatio(bracket, a, b, offsets);
        // Equal exposures, or a measure that disagrees wildly (a scene that
        // moved), keep the metadata's word.
        const bool usable = !std::isnan(measured) && expected > 1.05
                            && std::abs(std::log(measured / expected)) < std::log(1.25);
        rel[b] = rel[a] * (usable ? measured : expected);
    }
}

} // namespace korvohdr
