#ifndef KORVOHDR_FUSION_ROWS_H
#define KORVOHDR_FUSION_ROWS_H

// The row operations of the fusion pyramids, on planar float rows: the
// Burt-Adelson reduce and expand (5-tap binomial), the per-pixel weights and
// the blend of one level. Each is a plain loop that the compiler vectorises,
// built for AVX2 and for the baseline; both do the same float operations in
// the same order, so every path and every band split gives the same bits.

#include <QtCore/QtGlobal>

#include <cstddef>

// out[i] = the binomial 1 4 6 4 1 of five source rows (clamped indices
// already resolved by the caller) times `scale`:
// (r0 + 4 r1 + 6 r2 + 4 r3 + r4) * scale.
void sumFiveRows(const float* r0, const float* r1, const float* r2, const float* r3,
                 const float* r4, int width, float scale, float* out);

// The colours of `count` 32-bit words (0xAARRGGBB) as floats in 0..1 (c /
// 255, the same float as the 16-bit c * 257 / 65535), and w[i] = the product
// of the three channels' well-exposedness by `exposedness8` (per 8-bit
// value), as (e(r) * e(g)) * e(b). AVX2 when the processor has it (gathers
// for the table), with the same bits as the plain loop. `ahead`, when not
// null, is where the next row to be read starts: it is fetched into the
// cache meanwhile.
void wordsToRow(const quint32* words, int count, const float* exposedness8, float* r, float* g,
                float* b, float* w, const quint32* ahead = nullptr);

// The result's words from fused rows in 0..1: each channel c * 255 rounded
// (+ 0.5, truncated), alpha 255.
void rowToWords(const float* r, const float* g, const float* b, int width, quint32* out);

// A row of colours in 0..1 packed without loss, as values of the exposures
// were read: with `blues` null, 8-bit values (c / 255) as words 0xffRRGGBB;
// else 16-bit ones (v / 65535) as two words, r | g << 16 in `words` and b in
// `blues`. unpackColoursRow gives back the same floats.
void packColoursRow(const float* r, const float* g, const float* b, int width, quint32* words,
                    quint32* blues);
// `ahead` as for wordsToRow (8-bit words only), and `alsoAhead` the next row
// of something else the caller reads along.
void unpackColoursRow(const quint32* words, const quint32* blues, int width, float* r, float* g,
                      float* b, const quint32* ahead = nullptr, const quint16* alsoAhead = nullptr);

// For each channel c of r, g, b: acc_c[x] += w[x] * (v_c[x] - low_c[x]), with
// v the colours of unpackColoursRow(words, blues) and w the weights of
// unpackUnitRow(weights): the same floats as unpacking both and three
// addWeightedDetail, without writing the unpacked rows. `ahead` and
// `alsoAhead` as for unpackColoursRow.
void addWeightedColoursDetail(const quint32* words, const quint32* blues, const quint16* weights,
                              const float* lowR, const float* lowG, const float* lowB, int width, float* accR,
                              float* accG, float* accB, const quint32* ahead = nullptr,
                              const quint16* alsoAhead = nullptr);

// Values in 0..1 held in 16 bits, half the bytes of floats (level 0's
// normalised weights, and every channel of the exposures' coarser levels):
// v * 65535 rounded (clamped to 0..65535), read back as q * (1 / 65535.0f),
// within 1 / 131070 of the value.
void packUnitRow(const float* v, int count, quint16* out);
void unpackUnitRow(const quint16* q, int count, float* out);

// sumFiveRows of float rows into 16-bit values (as packUnitRow).
void sumFiveRowsToUnits(const float* r0, const float* r1, const float* r2, const float* r3,
                        const float* r4, int width, float scale, quint16* out);
// The binomial 1 4 6 4 1 of five rows of 16-bit values, in whole numbers
// (exact), as a float in the values' scale: the sum times 1 / 65535.0f.
void sumFiveUnitRows(const quint16* r0, const quint16* r1, const quint16* r2, const quint16* r3,
                     const quint16* r4, int width, float* out);
// expandEvenRows and expandOddRows of rows of 16-bit values: the whole
// numbers a + 6 b + c (or b + c) times 1 / (8 * 65535.0f) (or 1 / (2 *
// 65535.0f)).
void expandEvenUnitRows(const quint16* a, const quint16* b, const quint16* c, int width, float* out);
void expandOddUnitRows(const quint16* b, const quint16* c, int width, float* out);

// out[i] for i in [outFirst, outFirst + outCount) (at out[i - outFirst]) =
// the binomial of columns 2i-2 .. 2i+2 (clamped to [0, inWidth)) times
// `scale`; column x is read at in[x - inFirst].
void reduceColumns(const float* in, int inFirst, int inWidth, float scale, int outFirst,
                   int outCount, float* out);

// The vertical half of an expand at an even row: (a + 6 b + c) / 8; at an odd
// row: (b + c) / 2, with a, b, c the coarse rows around it.
void expandEvenRows(const float* a, const float* b, const float* c, int width, float* out);
void expandOddRows(const float* b, const float* c, int width, float* out);

// The horizontal half: out[x] for x in [0, outWidth) from in[0, inWidth).
void expandColumns(const float* in, int inWidth, int outWidth, float* out);

// acc[x] += weight[x] * (value[x] - low[x]); low may be null (the top level).
void addWeightedDetail(const float* weight, const float* value, const float* low, int width,
                       float* acc);

// addWeightedDetail of values held in 16 bits (see packUnitRow), read as
// unpackUnitRow reads them: the same floats, without the unpacked row.
void addWeightedUnitDetail(const float* weight, const quint16* value, const float* low, int width,
                           float* acc);

// out[x] = clamp(base[x] + acc[x], 0, 1).
void addClamped(const float* base, const float* acc, int width, float* out);

// A level of the fused detail (of the fused Laplacian pyramid), held until
// the coarse levels are fused: each channel clamped to [-1, 1] (the picture
// it is added to is in 0..1 and the sum is clamped to 0..1, so detail beyond
// that changes nothing), in 10 bits a channel in a 32-bit word
// (r << 20 | g << 10 | b) or 21 bits in a 64-bit one.
void packDetailRow(const float* r, const float* g, const float* b, int width, quint32* out);
void packDeepDetailRow(const float* r, const float* g, const float* b, int width, quint64* out);

// The floats of packDetailRow's or packDeepDetailRow's words (as far as
// they kept them).
void unpackDetailRow(const quint32* words, int width, float* r, float* g, float* b);
void unpackDeepDetailRow(const quint64* words, int width, float* r, float* g, float* b);

// The result's pixels from the coarse picture's rows and the packed detail:
// clamp(base + detail, 0, 1), rounded as rowToWords; 16-bit pixels are R, G,
// B, 0xffff.
void addDetailToWords(const float* r, const float* g, const float* b, const quint32* detail, int width,
                      quint32* out);
void addDeepDetailToPixels(const float* r, const float* g, const float* b, const quint64* detail, int width,
                           quint64* out);

#endif // KORVOHDR_FUSION_ROWS_H

// out[x] = 0.299 r + 0.587 g + 0.114 b.
void greyRow(const float* r, const float* g, const float* b, int width, float* out);

// The finest level's weight with every measure at power 1, for `count`
// pixels: w[x] (the exposedness, 0 where the exposure does not cover) times
// the contrast |Laplacian of the grey rows up, mid, down| + contrastFloor,
// times the saturation (standard deviation of r, g, b) + saturationFloor, as
// w = (contrast * saturation) * w. mid[-1] and mid[count] are read when
// `left` and `right` say they exist; else the row's end pixel stands in.
void finestWeightRow(const float* up, const float* mid, const float* down, const float* r,
                     const float* g, const float* b, int count, bool left, bool right,
                     float contrastFloor, float saturationFloor, float* w);

// sum[x] = w_0[x] + ... + w_{n-1}[x], then w_k[x] /= sum[x] where sum[x] >
// 1e-30. Returns false when some sum was not: those pixels are left as they
// were, for the caller.
bool normaliseWeightRows(float* const* w, int n, int width, float* sum);

// dst[x] = src[x] * factors[i], i = the clipped share clipped[x] in 4096
// steps: int(clipped[x] * 4095 + 0.5) clamped to 0..4095.
void unclippedRow(const float* src, const float* clipped, const float* factors, int width, float* dst);

// sum[x] = w_0[x] + ... + w_{n-1}[x], then w_k[x] /= sum[x], or 1 / n where
// sum[x] <= 1e-30 (nothing to prefer).
void normaliseOrEvenRows(float* const* w, int n, int width, float* sum);

// out[x] = how clipped the pixel is: its largest channel mapped from
// [low, high] onto [0, 1], clamped.
void clippedRow(const float* r, const float* g, const float* b, int width, float low, float high,
                float* out);
