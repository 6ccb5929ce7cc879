#include "core/fusion/fusion_weights.h"

#include <cmath>

namespace {

float bell(double v, double sigma, double power)
{
    if (power == 0.0)
        return 1.0f;
    return float(std::pow(std::exp(-(v - 0.5) * (v - 0.5) / (2.0 * sigma * sigma)), power));
}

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
    : m_tuning(tuning), m_finest(65536), m_coarse(4096),
      m_usesCoarse(tuning.coarseExposedness != 0.0f)
{
    for (int i = 0; i < 65536; ++i)
        m_finest[size_t(i)] = bell(i / 65535.0, tuning.exposednessSigma, tuning.exposednessPower);
    for (int i = 0; i < 4096; ++i)
        m_coarse[size_t(i)] = bell(i / 4095.0, tuning.coarseSigma, tuning.coarseExposedness);
}

float FusionWeights::finest(float r, float g, float b, float laplacian) const
{
    auto at = [this](float v) { return m_finest[size_t(int(v * 65535.0f + 0.5f))]; };
    const float mean = (r + g + b) / 3.0f;
    const float saturation =
        std::sqrt(((r - mean) * (r - mean) + (g - mean) * (g - mean) + (b - mean) * (b - mean)) / 3.0f);
    const float contrast = std::fabs(laplacian);
    return powerOf(contrast + m_tuning.contrastFloor, m_tuning.contrastPower)
        * powerOf(saturation + m_tuning.saturationFloor, m_tuning.saturationPower)
        * (at(r) * at(g) * at(b));
}
