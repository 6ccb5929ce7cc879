#ifndef KORVOHDR_FUSION_WEIGHTS_H
#define KORVOHDR_FUSION_WEIGHTS_H

// The per-pixel quality measures of exposure fusion, as tables built once
// per call from the tuning: well-exposedness per channel value, at the finest
// level (by 16-bit value) and at the coarser ones (by a 4096-step value).

#include "core/fusion/fusion_source.h"
#include "core/fusion/fusion_tuning.h"

#include <cstddef>
#include <vector>

class FusionWeights
{
public:
    explicit FusionWeights(const FusionTuning& tuning);

    // The well-exposedness of a finest-level channel by its 16-bit value (an
    // 8-bit value c at 257 c); a pixel's is the product of its three.
    ExposednessTables exposedness() const { return {m_finest.data(), m_finest8.data()}; }

    // The raw weights of `count` finest-level pixels: w holds the exposedness
    // (0 where the exposure does not cover) and becomes the weight; up, mid,
    // down are the grey rows around them, mid[-1] and mid[count] read when
    // `left` and `right` say they exist (as finestWeightRow).
    void finestRow(const float* up, const float* mid, const float* down, const float* r,
                   const float* g, const float* b, int count, bool left, bool right,
                   float* w) const;

    // How clipped a finest-level pixel is (0..1), by its largest channel.
    float clipLow() const { return m_tuning.clipLow; }
    float clipHigh() const { return m_tuning.clipHigh; }

    // The factor of a coarse-level weight by the clipped share there.
    float unclipped(float clippedShare) const { return m_unclipped[std::size_t(index4095(clippedShare))]; }
    // The same factors by index4095 of the clipped share, for unclippedRow.
    const float* unclippedTable() const { return m_unclipped.data(); }
    bool usesClipping() const { return m_tuning.clipPower != 0.0f; }

private:
    static int index4095(float v)
    {
        const int i = int(v * 4095.0f + 0.5f);
        return i < 0 ? 0 : (i > 4095 ? 4095 : i);
    }

    FusionTuning m_tuning;
    std::vector<float> m_finest;
    std::vector<float> m_finest8;
    std::vector<float> m_unclipped;
};

#endif // KORVOHDR_FUSION_WEIGHTS_H
