#ifndef KORVOHDR_FUSION_WEIGHTS_H
#define KORVOHDR_FUSION_WEIGHTS_H

// The per-pixel quality measures of exposure fusion, as tables built once
// per call from the tuning: well-exposedness per channel value, at the finest
// level (by 16-bit value) and at the coarser ones (by a 4096-step value).

#include "core/fusion/fusion_tuning.h"

#include <vector>

class FusionWeights
{
public:
    explicit FusionWeights(const FusionTuning& tuning);

    // The raw weight of a finest-level pixel: colours in 0..1 (read from
    // channelValueTable) and the Laplacian of its grey.
    float finest(float r, float g, float b, float laplacian) const;

    // The factor of a coarse-level pixel's weight by its own colours.
    float coarse(float r, float g, float b) const
    {
        return m_coarse[index4095(r)] * m_coarse[index4095(g)] * m_coarse[index4095(b)];
    }
    bool usesCoarse() const { return m_usesCoarse; }

private:
    static int index4095(float v)
    {
        const int i = int(v * 4095.0f + 0.5f);
        return i < 0 ? 0 : (i > 4095 ? 4095 : i);
    }

    FusionTuning m_tuning;
    std::vector<float> m_finest;
    std::vector<float> m_coarse;
    bool m_usesCoarse;
};

#endif // KORVOHDR_FUSION_WEIGHTS_H
