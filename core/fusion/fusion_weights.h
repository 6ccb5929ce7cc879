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

    // The well-exposedness of a finest-level channel by its 16-bit value (an
    // 8-bit value c at 257 c); a pixel's is the product of its three.
    const float* exposednessTable() const { return m_finest.data(); }

    // The raw weights of a finest-level row: w holds the exposedness (0 where
    // the exposure does not cover) and becomes the weight; up, mid, down are
    // the grey rows around it.
    void finestRow(const float* up, const float* mid, const float* down, const float* r,
                   const float* g, const float* b, int width, float* w) const;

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
