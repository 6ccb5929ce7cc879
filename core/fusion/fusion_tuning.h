#ifndef KORVOHDR_FUSION_TUNING_H
#define KORVOHDR_FUSION_TUNING_H

// The knobs of exposure fusion, with the values the library uses. Kept apart
// so that the tuning benchmark can try others on the same code.

struct FusionTuning
{
    // Exponents of the three per-pixel measures (0 leaves a measure out).
    float contrastPower = 1.0f;
    float saturationPower = 1.0f;
    float exposednessPower = 1.0f;
    // Width of the well-exposedness bell around mid-grey (values 0..1).
    float exposednessSigma = 0.2f;
    // Added to contrast and saturation before the powers, so that a flat or
    // grey region still prefers its well-exposed exposures.
    float contrastFloor = 0.0f;
    float saturationFloor = 0.0f;
    // Power of the well-exposedness of an exposure's own low-pass picture at
    // every coarser level: a highlight clipped in the brighter exposures is
    // clipped at coarse scales too, so its broad tones come from the
    // exposures that hold it (no grey veil over windows and skies).
    float coarseExposedness = 0.0f;
    float coarseSigma = 0.2f;
    // The coarsest level's shorter side is at least this many pixels.
    int coarsestSide = 1;
};

#endif // KORVOHDR_FUSION_TUNING_H
