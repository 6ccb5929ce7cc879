/*
 * Builds exposure fusion's lookup tables from a tuning and computes raw finest-level weights row
 * by row. The constructor fills a 65536-entry well-exposedness table indexed by 16-bit value, an
 * 8-bit table sampled from it, and a 4096-step table of clipping factors. finestRow multiplies the
 * exposedness already in w by contrast and saturation.
 */
#include "core/fusion/fusion_weights.h"

#include "core/fusion/fusion_rows.h"

#include <algorithm>
#include <cmath>

namespace {

// A Gaussian centred on 0.5, raised to `power`; power 0 gives 1, so the measure drops out. With v
// = 0.7 and sigma = 0.2, the exponent is -0.04 / 0.08, which gives exp(-0.5) ≈ 0.607.
float bell(double v, double sigma, double power)
{
    if (power == 0.0)
        return 1.0f;
    return float(std::pow(std::exp(-(v - 0.5) * (v - 0.5) / (2.0 * sigma * sigma)), power));
}

// The common powers skip std::pow.
float powerOf(float v, float power)
{
    if (power == 1.0f)
        return v;
    if (power == 0.0f)
        return 1.0f;
    if (power == 2.0f)
        return v * v;
    if (power == 0.5f)
        return std::sqrt(v);
    return std::pow(v, power);
}

} // namespace

FusionWeights::FusionWeights(const FusionTuning& tuning)
    : m_tuning(tuning), m_finest(65536), m_finest8(256), m_unclipped(4096)
{
    for (int i = 0; i < 65536; ++i)
        m_finest[size_t(i)] = bell(i / 65535.0, tuning.exposednessSigma, tuning.exposednessPower);
    // 257 * c maps 8-bit 255 onto 65535 exactly, so each 8-bit entry equals its 16-bit
    // counterpart.
    for (int c = 0; c < 256; ++c)
        m_finest8[size_t(c)] = m_finest[size_t(257 * c)];
    // Never quite 0: where every exposure is clipped the others' order stays.
    for (int i = 0; i < 4096; ++i) {
        // Shares at or below the knee give share 0 and factor 1. With knee 0.5 and power 4: i =
        // 3071 (≈0.75) gives share 0.5 and factor ≈ 0.0634, while i = 4095 gives share 1 and
        // factor 1e-3.
        const double share = std::max(0.0, (i / 4095.0 - tuning.clipKnee) / (1.0 - tuning.clipKnee));
        m_unclipped[size_t(i)] = float(1e-3 + (1.0 - 1e-3) * std::pow(1.0 - share, double(tuning.clipPower)));
    }
}

void FusionWeights::finestRow(const float* up, const float* mid, const float* down, const float* r,
                              const float* g, const float* b, int count, bool hasLeft,
                              bool hasRight, float* w) const
{
    const FusionTuning& t = m_tuning;
    // When both powers are 1, the shared row routine computes the same product.
    if (t.contrastPower == 1.0f && t.saturationPower == 1.0f) {
        finestWeightRow(up, mid, down, r, g, b, count, hasLeft, hasRight, t.contrastFloor,
                        t.saturationFloor, w);
        return;
    }
    for (int x = 0; x < count; ++x) {
        // At a row end with no neighbour, the pixel stands in for the missing one; otherwise
        // mid[-1] or mid[count] is read.
        const float left = x > 0 ? mid[x - 1] : (hasLeft ? mid[-1] : mid[0]);
        const float right = x + 1 < count ? mid[x + 1] : (hasRight ? mid[count] : mid[count - 1]);
        const float laplacian = (up[x] + down[x]) + (left + right) - 4.0f * mid[x];
        const float mean = (r[x] + g[x] + b[x]) / 3.0f;
        const float saturation = std::sqrt(((r[x] - mean) * (r[x] - mean) + (g[x] - mean) * (g[x] - mean)
                                            + (b[x] - mean) * (b[x] - mean)) / 3.0f);
        // Multiplying the existing w keeps 0 wherever the exposure does not cover.
        w[x] = powerOf(std::fabs(laplacian) + t.contrastFloor, t.contrastPower)
               * powerOf(saturation + t.saturationFloor, t.saturationPower) * w[x];
    }
}
