#ifndef KORVOHDR_HDR_WEIGHT_H
#define KORVOHDR_HDR_WEIGHT_H

// The weight of an exposure's pixel in the merge, one table for every
// combination: the CPU's, the GPU kernel's (which reads it from device
// memory) and any other that weighs 8-bit pixels.

// Weight of an exposure's pixel in the merge: w = exp(-(L - 0.5)^2) for the
// HSL lightness L on a 0..1 scale, computed in float as the merge defines it.
float hdrWeightOfLightness(float lightness);

// The weight of an 8-bit pixel depends only on the sum of its largest and
// smallest channel (0..510): the table holds it for every sum, with L taken
// from QColor::lightnessF exactly as a per-pixel QColor would give it (the
// tests check this for all 2^24 pixels).
constexpr int kHdrWeightTableSize = 511;
const float* hdrWeightTable();

// Added to each channel quotient before truncation, so that exposures which
// agree on a value keep it despite float rounding (three identical white
// exposures would otherwise give 254).
constexpr float kHdrTruncationTolerance = 0.0009765625f; // 2^-10

#endif // KORVOHDR_HDR_WEIGHT_H
