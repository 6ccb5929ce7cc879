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

// The per-pixel arithmetic of the 8-bit merge, written once for the CPU's
// plain loop and the GPU kernel body (nvcc compiles it for the device too).
// The AVX2 loop does the same operations eight pixels at a time.
#if defined(__CUDACC__)
#  define KORVOHDR_PIXEL_MATH __host__ __device__ inline
#else
#  define KORVOHDR_PIXEL_MATH inline
#endif

// The running sums of one merged pixel.
struct HdrPixelSums
{
    float c0 = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float weight = 0.0f;
};

// Adds one exposure's channels, weighted by `weightOf` (the table above) at
// the sum of its largest and smallest channel: a product, then a sum, never
// fused, in exposure order.
KORVOHDR_PIXEL_MATH void addWeightedPixel(int c0, int c1, int c2, const float* weightOf,
                                          HdrPixelSums& sums)
{
    const int largest = c0 > c1 ? (c0 > c2 ? c0 : c2) : (c1 > c2 ? c1 : c2);
    const int smallest = c0 < c1 ? (c0 < c2 ? c0 : c2) : (c1 < c2 ? c1 : c2);
    const float w = weightOf[largest + smallest];
    const float w0 = float(c0) * w;
    const float w1 = float(c1) * w;
    const float w2 = float(c2) * w;
    sums.c0 = sums.c0 + w0;
    sums.c1 = sums.c1 + w1;
    sums.c2 = sums.c2 + w2;
    sums.weight = sums.weight + w;
}

// One channel of the merged pixel: the mean, truncated, at most 255.
KORVOHDR_PIXEL_MATH int hdrChannel(float sum, float weight)
{
    const int truncated = int(sum / weight + kHdrTruncationTolerance);
    return truncated < 255 ? truncated : 255;
}

#endif // KORVOHDR_HDR_WEIGHT_H
