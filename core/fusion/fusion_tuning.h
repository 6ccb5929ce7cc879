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
    // Clipped highlights: a pixel whose largest channel passes clipLow is
    // counted as clipped, fully from clipHigh on. At every coarser level an
    // exposure's weight is multiplied by (1 - its clipped share there)^
    // clipPower, so that the broad tones of a highlight clipped in the
    // brighter exposures come from the exposures that hold it (windows keep
    // their view, no grey veil), and not only its fine detail.
    float clipLow = 0.9f;
    float clipHigh = 0.99f;
    float clipPower = 4.0f;
    // Clipped shares up to this knee cost nothing: only where a level's
    // reach is mostly clipped does the exposure give way.
    float clipKnee = 0.5f;
    // The coarsest level's shorter side is at least this many pixels. At 8 a
    // pocket of sky between two floodlit buildings (about the size of the
    // coarsest level's pixels) took its tone from its bright neighbours'
    // weights: a light halo along their edges. One level more follows the
    // sky's own gradient and scores higher on every real set; down to 1 the
    // whole picture's tone goes flat.
    int coarsestSide = 4;
};

#endif // KORVOHDR_FUSION_TUNING_H
