/*
 * Row kernels behind the band-wise fusion pyramids, each working on one row or strip of pixels.
 * They turn packed 8- or 16-bit pixels into float channels with exposedness weights, filter rows
 * and columns with the 1-4-6-4-1 binomial to reduce a level and with 1-6-1 and 1-1 to expand one,
 * and build and normalise the per-pixel weights. They also pack levels into 16-bit units or signed
 * detail fields and add the detail back into 8- or 16-bit pixels. Kernels with an AVX2 or AVX-512
 * body test the processor on each call, run the vector body over whole groups of pixels, and
 * finish the rest with the plain loop, whose operations the vector bodies repeat in the same
 * order. Beyond the cached processor flags nothing is shared; every buffer belongs to the caller.
 */
#include "core/fusion/fusion_rows.h"

#include "core/common/cpu_features.h"

#include <algorithm>
#include <cmath>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// target_clones builds each loop for AVX2 and for the baseline and picks one
// when the library loads; -ffp-contract=off keeps products and sums apart.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KORVOHDR_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KORVOHDR_ROW_CLONES
#endif

#if KORVOHDR_X86_DISPATCH
// Code built with this attribute may run only after cpuHasAvx2Fma() has returned true; each public
// kernel below that calls such code tests it first.
#define KORVOHDR_TARGET_AVX2_FMA __attribute__((target("avx2,fma,bmi,bmi2,popcnt")))

namespace {

// AVX-512 (its foundation), where the processor has it and AVX2 is not
// turned off.
#define KORVOHDR_TARGET_AVX512 __attribute__((target("avx512f,avx2,fma")))
bool cpuHasAvx512()
{
    // The function-local static is set once, on the first call and safely across threads, so later
    // calls cost one load.
    static const bool has = [] {
        __builtin_cpu_init();
        return korvohdr::cpuHasAvx2() && __builtin_cpu_supports("avx512f");
    }();
    return has;
}

// AVX2 with FMA (every AVX2 processor but a few early VIA ones has both).
bool cpuHasAvx2Fma()
{
    // Set once, like the flag above; the AVX2 check comes first, so FMA alone never selects the
    // vector paths.
    static const bool has = [] {
        __builtin_cpu_init();
        return korvohdr::cpuHasAvx2() && __builtin_cpu_supports("fma");
    }();
    return has;
}

// c / d, correctly rounded, for the whole numbers c the callers pass (0 to 255
// for d = 255, 0 to 65535 for d = 65535; checked for every one of them), at a
// third of a division's cost: the product by the reciprocal, corrected once by
// its exact remainder.
KORVOHDR_TARGET_AVX2_FMA inline __m256 dividedExactly(__m256 c, __m256 d, __m256 reciprocal)
{
    // First guess at c / d, which may be one rounding step off.
    const __m256 q = _mm256_mul_ps(c, reciprocal);
    // The fused multiply-add computes c − q·d with a single rounding, so the remainder is the
    // exact error of the guess.
    const __m256 remainder = _mm256_fnmadd_ps(q, d, c);
    // Adding remainder × reciprocal moves q onto the correctly rounded quotient, so these lanes
    // match the plain loops' float(c) / 255.0f and float(c) / 65535.0f bit for bit.
    return _mm256_fmadd_ps(remainder, reciprocal, q);
}

// Eight pixels' channels in 0..1.
struct ColoursAvx2
{
    // One register per channel, eight pixels each, in the order the pixels appear in the row.
    __m256 r, g, b;
};

// From 8-bit words (xRGB).
KORVOHDR_TARGET_AVX2_FMA inline ColoursAvx2 coloursOfBytes(__m256i p)
{
    // Channels are taken from bits 16–23, 8–15 and 0–7; the top byte is ignored, as in
    // wordsToRowPlain.
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256 d = _mm256_set1_ps(255.0f), reciprocal = _mm256_set1_ps(1.0f / 255.0f);
    return {dividedExactly(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte)), d, reciprocal),
            dividedExactly(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte)), d, reciprocal),
            dividedExactly(_mm256_cvtepi32_ps(_mm256_and_si256(p, byte)), d, reciprocal)};
}

// From 16-bit channels: red and green in `p` (red low), blue in `q`.
KORVOHDR_TARGET_AVX2_FMA inline ColoursAvx2 coloursOfHalves(__m256i p, __m256i q)
{
    // Red is the low half of each 32-bit word and green the high half; blue sits alone in the low
    // half of q's word, so it needs no mask.
    const __m256i half = _mm256_set1_epi32(0xffff);
    const __m256 d = _mm256_set1_ps(65535.0f), reciprocal = _mm256_set1_ps(1.0f / 65535.0f);
    return {dividedExactly(_mm256_cvtepi32_ps(_mm256_and_si256(p, half)), d, reciprocal),
            dividedExactly(_mm256_cvtepi32_ps(_mm256_srli_epi32(p, 16)), d, reciprocal),
            dividedExactly(_mm256_cvtepi32_ps(q), d, reciprocal)};
}

// The rows a strip reads next, a cache line every other turn (and every
// fourth for the 16-bit one): its rows are short runs, which the hardware's
// prefetcher finds late.
KORVOHDR_TARGET_AVX2_FMA inline void fetchAhead(const quint32* ahead, const quint16* alsoAhead, int x)
{
    // x advances by eight, so x & 15 is zero on every other turn, once per 16 words (64 bytes);
    // for the 16-bit row, x & 31 is zero once per 32 halves (also 64 bytes). A null pointer turns
    // that row's prefetch off.
    if (ahead != nullptr && (x & 15) == 0)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
    if (alsoAhead != nullptr && (x & 31) == 0)
        _mm_prefetch(reinterpret_cast<const char*>(alsoAhead + x), _MM_HINT_T0);
}

// Unaligned stores, so the caller's rows need no particular alignment.
KORVOHDR_TARGET_AVX2_FMA inline void storeColours(const ColoursAvx2& c, float* r, float* g, float* b, int x)
{
    _mm256_storeu_ps(r + x, c.r);
    _mm256_storeu_ps(g + x, c.g);
    _mm256_storeu_ps(b + x, c.b);
}

} // namespace
#endif

// The five-row binomial: out = (r0 + 4 r1 + 6 r2 + 4 r3 + r4) × scale, added left to right. With
// scale = 1/16, five rows of 1.0 give 1.0. out must not overlap any input, as __restrict promises.
KORVOHDR_ROW_CLONES
void sumFiveRows(const float* __restrict r0, const float* __restrict r1, const float* __restrict r2,
                 const float* __restrict r3, const float* __restrict r4, int width, float scale,
                 float* __restrict out)
{
    for (int i = 0; i < width; ++i)
        out[i] = (r0[i] + 4.0f * r1[i] + 6.0f * r2[i] + 4.0f * r3[i] + r4[i]) * scale;
}

namespace {

// Reference conversion of xRGB words to channels in 0..1 and a weight: the product of each
// channel's entry in the 256-entry table exposedness8. It also finishes the pixels the AVX2 body
// leaves over.
void wordsToRowPlain(const quint32* __restrict words, int count, const float* __restrict exposedness8,
                     float* __restrict r, float* __restrict g, float* __restrict b,
                     float* __restrict w)
{
    for (int i = 0; i < count; ++i) {
        const quint32 p = words[i];
        const int cr = int((p >> 16) & 0xff), cg = int((p >> 8) & 0xff), cb = int(p & 0xff);
        r[i] = float(cr) / 255.0f;
        g[i] = float(cg) / 255.0f;
        b[i] = float(cb) / 255.0f;
        // The product is taken as (r·g)·b, the order the AVX2 body multiplies in, so both give the
        // same weight.
        w[i] = exposedness8[cr] * exposedness8[cg] * exposedness8[cb];
    }
}

#if KORVOHDR_X86_DISPATCH
// Eight pixels per turn. The tail of fewer than eight goes through wordsToRowPlain, whose results
// agree with this body's.
KORVOHDR_TARGET_AVX2_FMA
void wordsToRowAvx2(const quint32* words, int count, const float* exposedness8, float* r, float* g,
                    float* b, float* w, const quint32* ahead)
{
    const __m256i byte = _mm256_set1_epi32(0xff);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        fetchAhead(ahead, nullptr, i);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
        const __m256i cr = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
        const __m256i cg = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
        const __m256i cb = _mm256_and_si256(p, byte);
        storeColours(coloursOfBytes(p), r, g, b, i);
        // Gathers read exposedness8[c] for each lane with a 4-byte scale; the indices are masked
        // bytes, so they stay within the table's 256 entries.
        const __m256 er = _mm256_i32gather_ps(exposedness8, cr, 4);
        const __m256 eg = _mm256_i32gather_ps(exposedness8, cg, 4);
        const __m256 eb = _mm256_i32gather_ps(exposedness8, cb, 4);
        _mm256_storeu_ps(w + i, _mm256_mul_ps(_mm256_mul_ps(er, eg), eb));
    }
    // The pointers are advanced by i, so the plain loop starts exactly where the vector loop
    // stopped; when count is a multiple of eight it gets count 0 and does nothing.
    wordsToRowPlain(words + i, count - i, exposedness8, r + i, g + i, b + i, w + i);
}
#endif

} // namespace

// Public entry: `ahead` is a row to prefetch while this one is converted, or null for none.
// Without x86 dispatch it goes unused.
void wordsToRow(const quint32* words, int count, const float* exposedness8, float* r, float* g,
                float* b, float* w, const quint32* ahead)
{
#if KORVOHDR_X86_DISPATCH
    // Tested on every call; the flag is cached, so the test costs little.
    if (cpuHasAvx2Fma()) {
        wordsToRowAvx2(words, count, exposedness8, r, g, b, w, ahead);
        return;
    }
#else
    (void)ahead;
#endif
    wordsToRowPlain(words, count, exposedness8, r, g, b, w);
}

// Float channels back to opaque 8-bit xRGB: each is multiplied by 255, has 0.5 added and is
// truncated, so 0.5 gives 127.5 + 0.5 = 128. There is no clamp: inputs outside 0..1 are not
// allowed here.
KORVOHDR_ROW_CLONES
void rowToWords(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                int width, quint32* __restrict out)
{
    // The values are in 0..1, so the signed conversion (which vectorises)
    // truncates them as the unsigned one would.
    for (int x = 0; x < width; ++x)
        out[x] = 0xff000000u | (quint32(int(r[x] * 255.0f + 0.5f)) << 16)
                 | (quint32(int(g[x] * 255.0f + 0.5f)) << 8) | quint32(int(b[x] * 255.0f + 0.5f));
}

namespace {

// The middle of reduceColumns: o[i] = the binomial of base[2i .. 2i+4] times
// scale for i in [0, count), reading base up to 2 count + 2. Returns how many
// it made (eight at a time, while the reads stay within that).
#if KORVOHDR_X86_DISPATCH
// Even and odd floats of the sixteen at p, split by one shuffle per lane:
// their order is 0 1 4 5 2 3 6 7, the same in every term of a sum, which is
// put right once at the end.
KORVOHDR_TARGET_AVX2 inline __m256 evenFloats(const float* p)
{
    // Mask 0x88 takes elements 0 and 2 of each lane from both loads, and 0xdd takes elements 1 and
    // 3. Per 128-bit lane this gives p0 p2 p8 p10 | p4 p6 p12 p14, the scrambled output order that
    // the caller puts right.
    return _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), 0x88);
}
KORVOHDR_TARGET_AVX2 inline __m256 oddFloats(const float* p)
{
    return _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), 0xdd);
}

// Sixteen at a time: the even and the odd floats of thirty-two picked in
// order by one permutation each.
KORVOHDR_TARGET_AVX512
int reduceMiddleAvx512(const float* base, int count, float scale, float* o)
{
    // Index tables for the two-source permutation: `even` picks floats 0, 2, …, 30 of the 32 held
    // in a and b, and `odd` picks 1, 3, …, 31.
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512 four = _mm512_set1_ps(4.0f), six = _mm512_set1_ps(6.0f), s = _mm512_set1_ps(scale);
    int i = 0;
    // A turn reads base[2i .. 2i + 35]. The caller may read up to 2·count + 2, and i + 17 <= count
    // guarantees 2i + 35 <= 2·count + 2 (e.g. count = 17 allows i = 0, reading up to 35 of 36).
    for (; i + 17 <= count; i += 16) {
        const float* p = base + 2 * i;
        const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16);
        const __m512 c = _mm512_loadu_ps(p + 2), d = _mm512_loadu_ps(p + 18);
        const __m512 e = _mm512_loadu_ps(p + 4), f = _mm512_loadu_ps(p + 20);
        // The terms are added in the scalar loop's order, ((p0 + 4p1) + 6p2) + 4p3) + p4, then
        // scaled, and there is no fused multiply-add, so each output matches the plain formula's
        // bits.
        __m512 v = _mm512_add_ps(_mm512_permutex2var_ps(a, even, b),
                                 _mm512_mul_ps(four, _mm512_permutex2var_ps(a, odd, b)));
        v = _mm512_add_ps(v, _mm512_mul_ps(six, _mm512_permutex2var_ps(c, even, d)));
        v = _mm512_add_ps(v, _mm512_mul_ps(four, _mm512_permutex2var_ps(c, odd, d)));
        v = _mm512_add_ps(v, _mm512_permutex2var_ps(e, even, f));
        _mm512_storeu_ps(o + i, _mm512_mul_ps(v, s));
    }
    return i;
}

// Continues from i, which may already have been advanced by the AVX-512 body, and returns where it
// stopped for the scalar tail.
KORVOHDR_TARGET_AVX2
int reduceMiddleAvx2(const float* base, int count, float scale, float* o, int i)
{
    const __m256 four = _mm256_set1_ps(4.0f), six = _mm256_set1_ps(6.0f), s = _mm256_set1_ps(scale);
    // Each turn reads base[2i .. 2i + 19]; i + 9 <= count keeps that within 2·count + 2.
    for (; i + 9 <= count; i += 8) {
        const float* p = base + 2 * i;
        __m256 v = _mm256_add_ps(evenFloats(p), _mm256_mul_ps(four, oddFloats(p)));
        v = _mm256_add_ps(v, _mm256_mul_ps(six, evenFloats(p + 2)));
        v = _mm256_add_ps(v, _mm256_mul_ps(four, oddFloats(p + 2)));
        v = _mm256_add_ps(v, evenFloats(p + 4));
        v = _mm256_mul_ps(v, s);
        // Permutation 0xd8 takes 64-bit pairs in the order 0, 2, 1, 3, turning the order 0 1 4 5 2
        // 3 6 7 left by the shuffles back into 0..7.
        _mm256_storeu_ps(o + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0xd8)));
    }
    return i;
}
#endif

} // namespace

// A level row packed either as 8-bit xRGB (when blues is null, through rowToWords) or as 16 bits
// per channel: red in the low half of `words`, green in the high half, blue alone in `blues`. This
// is the layout coloursOfHalves and unpackColoursRow read back. 0.25 packs to int(16383.75 + 0.5)
// = 16384.
KORVOHDR_ROW_CLONES
void packColoursRow(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                    int width, quint32* __restrict words, quint32* __restrict blues)
{
    if (blues == nullptr) {
        rowToWords(r, g, b, width, words);
        return;
    }
    for (int x = 0; x < width; ++x) {
        // There is no clamp; a value outside 0..1 would spill into the other channel's bits, so
        // the inputs must already lie in range.
        words[x] = quint32(int(r[x] * 65535.0f + 0.5f)) | (quint32(int(g[x] * 65535.0f + 0.5f)) << 16);
        blues[x] = quint32(int(b[x] * 65535.0f + 0.5f));
    }
}

namespace {

// Uses the same divisions as the AVX2 body's correctly rounded quotient, so a row split between
// the two paths reads the same.
KORVOHDR_ROW_CLONES
void unpackColoursRowPlain(const quint32* __restrict words, const quint32* __restrict blues, int width,
                           float* __restrict r, float* __restrict g, float* __restrict b)
{
    // The arithmetic of the reading (wordsToRow, channelValueTable).
    if (blues == nullptr) {
        for (int x = 0; x < width; ++x) {
            const quint32 p = words[x];
            r[x] = float(int((p >> 16) & 0xff)) / 255.0f;
            g[x] = float(int((p >> 8) & 0xff)) / 255.0f;
            b[x] = float(int(p & 0xff)) / 255.0f;
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        r[x] = float(int(words[x] & 0xffff)) / 65535.0f;
        g[x] = float(int(words[x] >> 16)) / 65535.0f;
        b[x] = float(int(blues[x])) / 65535.0f;
    }
}

#if KORVOHDR_X86_DISPATCH
// Returns how many pixels it converted (a multiple of eight); only the 8-bit path prefetches.
KORVOHDR_TARGET_AVX2_FMA
int unpackColoursRowAvx2(const quint32* words, const quint32* blues, int width, float* r, float* g, float* b,
                         const quint32* ahead, const quint16* alsoAhead)
{
    int x = 0;
    if (blues == nullptr) {
        for (; x + 8 <= width; x += 8) {
            fetchAhead(ahead, alsoAhead, x);
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + x));
            storeColours(coloursOfBytes(p), r, g, b, x);
        }
        return x;
    }
    for (; x + 8 <= width; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + x));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blues + x));
        storeColours(coloursOfHalves(p, q), r, g, b, x);
    }
    return x;
}
#endif

} // namespace

// Reads a row packed by packColoursRow back into floats in 0..1; a null `blues` selects the 8-bit
// layout.
void unpackColoursRow(const quint32* words, const quint32* blues, int width, float* r, float* g, float* b,
                      const quint32* ahead, const quint16* alsoAhead)
{
    int x = 0;
#if KORVOHDR_X86_DISPATCH
    if (cpuHasAvx2Fma())
        x = unpackColoursRowAvx2(words, blues, width, r, g, b, ahead, alsoAhead);
#else
    (void)ahead;
    (void)alsoAhead;
#endif
    // The tail starts at x for every array; `blues` is advanced only when present, so a null still
    // selects the 8-bit layout.
    unpackColoursRowPlain(words + x, blues ? blues + x : nullptr, width - x, r + x, g + x, b + x);
}

namespace {

// The plain half of addWeightedColoursDetail: the arithmetic of
// unpackColoursRowPlain, unpackUnitRow and addWeightedDetail, pixel by pixel.
KORVOHDR_ROW_CLONES
void addWeightedColoursDetailPlain(const quint32* __restrict words, const quint32* __restrict blues,
                                   const quint16* __restrict weights, const float* __restrict lowR,
                                   const float* __restrict lowG, const float* __restrict lowB, int width,
                                   float* __restrict accR, float* __restrict accG, float* __restrict accB)
{
    // Each weight is a 16-bit unit value that unpackUnitRow would turn into w/65535.
    const float step = 1.0f / 65535.0f;
    for (int x = 0; x < width; ++x) {
        float r, g, b;
        if (blues == nullptr) {
            const quint32 p = words[x];
            r = float(int((p >> 16) & 0xff)) / 255.0f;
            g = float(int((p >> 8) & 0xff)) / 255.0f;
            b = float(int(p & 0xff)) / 255.0f;
        } else {
            r = float(int(words[x] & 0xffff)) / 65535.0f;
            g = float(int(words[x] >> 16)) / 65535.0f;
            b = float(int(blues[x])) / 65535.0f;
        }
        // Multiplying by the stored reciprocal, rather than dividing, is what unpackUnitRow does,
        // so these weights match it exactly.
        const float w = float(int(weights[x])) * step;
        accR[x] += w * (r - lowR[x]);
        accG[x] += w * (g - lowG[x]);
        accB[x] += w * (b - lowB[x]);
    }
}

#if KORVOHDR_X86_DISPATCH
// acc += w·(value − low) per channel, eight pixels at a time, with separate multiply and add so
// that the rounding matches the plain loop.
KORVOHDR_TARGET_AVX2_FMA
int addWeightedColoursDetailAvx2(const quint32* words, const quint32* blues, const quint16* weights,
                                 const float* lowR, const float* lowG, const float* lowB, int width, float* accR,
                                 float* accG, float* accB, const quint32* ahead, const quint16* alsoAhead)
{
    int x = 0;
    const __m256 step = _mm256_set1_ps(1.0f / 65535.0f);
// A local macro over the loop's x: it loads acc and low at x, adds w·(v − low) and stores the sum
// back to acc. It is undefined again once the function ends.
#define add(acc, low, w, v) \
    _mm256_storeu_ps((acc) + x, _mm256_add_ps(_mm256_loadu_ps((acc) + x), \
                                              _mm256_mul_ps((w), _mm256_sub_ps((v), _mm256_loadu_ps((low) + x)))))
// Widens eight 16-bit weights to 32-bit integers, converts them to floats and scales by 1/65535,
// just as unpackUnitRow does.
#define weightAt() \
    _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + x)))), step)
    if (blues == nullptr) {
        for (; x + 8 <= width; x += 8) {
            fetchAhead(ahead, alsoAhead, x);
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + x));
            const __m256 w = weightAt();
            const ColoursAvx2 c = coloursOfBytes(p);
            add(accR, lowR, w, c.r);
            add(accG, lowG, w, c.g);
            add(accB, lowB, w, c.b);
        }
        return x;
    }
    for (; x + 8 <= width; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + x));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blues + x));
        const __m256 w = weightAt();
        const ColoursAvx2 c = coloursOfHalves(p, q);
        add(accR, lowR, w, c.r);
        add(accG, lowG, w, c.g);
        add(accB, lowB, w, c.b);
    }
#undef add
#undef weightAt
    return x;
}
#endif

} // namespace

// Adds one exposure's weighted detail (its packed level row minus `low`, the expanded coarser
// level) into the three accumulators without unpacking the row first. The vector body and the
// plain tail share one sequence of operations.
void addWeightedColoursDetail(const quint32* words, const quint32* blues, const quint16* weights,
                              const float* lowR, const float* lowG, const float* lowB, int width, float* accR,
                              float* accG, float* accB, const quint32* ahead, const quint16* alsoAhead)
{
    int x = 0;
#if KORVOHDR_X86_DISPATCH
    if (cpuHasAvx2Fma())
        x = addWeightedColoursDetailAvx2(words, blues, weights, lowR, lowG, lowB, width, accR, accG, accB, ahead,
                                         alsoAhead);
#else
    (void)ahead;
    (void)alsoAhead;
#endif
    addWeightedColoursDetailPlain(words + x, blues ? blues + x : nullptr, weights + x, lowR + x, lowG + x,
                                  lowB + x, width - x, accR + x, accG + x, accB + x);
}

// Floats to 16-bit units with rounding, e.g. 0.5 → int(32767.5 + 0.5) = 32768. Values that fall
// below 0 or above 1 by more than about half a unit are clamped to 0 or 65535.
KORVOHDR_ROW_CLONES
void packUnitRow(const float* __restrict v, int count, quint16* __restrict out)
{
    for (int x = 0; x < count; ++x) {
        const int q = int(v[x] * 65535.0f + 0.5f);
        // The clamp is applied to the rounded integer, so out-of-range floats can't wrap in the
        // quint16 cast.
        out[x] = quint16(q < 0 ? 0 : (q > 65535 ? 65535 : q));
    }
}

// Inverse of packUnitRow, up to its rounding: q/65535, computed as a product with the stored
// reciprocal.
KORVOHDR_ROW_CLONES
void unpackUnitRow(const quint16* __restrict q, int count, float* __restrict out)
{
    const float step = 1.0f / 65535.0f;
    for (int x = 0; x < count; ++x)
        out[x] = float(int(q[x])) * step;
}

// sumFiveRows followed by packUnitRow's rounding and clamp in one pass, so the filtered row is
// stored in units without a float row in between.
KORVOHDR_ROW_CLONES
void sumFiveRowsToUnits(const float* __restrict r0, const float* __restrict r1, const float* __restrict r2,
                        const float* __restrict r3, const float* __restrict r4, int width, float scale,
                        quint16* __restrict out)
{
    for (int i = 0; i < width; ++i) {
        const float v = (r0[i] + 4.0f * r1[i] + 6.0f * r2[i] + 4.0f * r3[i] + r4[i]) * scale;
        const int q = int(v * 65535.0f + 0.5f);
        out[i] = quint16(q < 0 ? 0 : (q > 65535 ? 65535 : q));
    }
}

// The binomial over unit rows is summed in integers: at most 16 × 65535 = 1,048,560, below 2^24
// and so exact in a float. The result is the weighted sum over 65535 with no division by 16; any
// normalising is left to the caller.
KORVOHDR_ROW_CLONES
void sumFiveUnitRows(const quint16* __restrict r0, const quint16* __restrict r1, const quint16* __restrict r2,
                     const quint16* __restrict r3, const quint16* __restrict r4, int width, float* __restrict out)
{
    const float step = 1.0f / 65535.0f;
    for (int i = 0; i < width; ++i)
        out[i] = float(int(r0[i]) + 4 * int(r1[i]) + 6 * int(r2[i]) + 4 * int(r3[i]) + int(r4[i])) * step;
}

// The even-row expand (a + 6b + c)/8 on unit rows, summed exactly in integers (at most 8 × 65535);
// one product with step does both the /8 and the /65535.
KORVOHDR_ROW_CLONES
void expandEvenUnitRows(const quint16* __restrict a, const quint16* __restrict b, const quint16* __restrict c,
                        int width, float* __restrict out)
{
    const float step = 1.0f / (8.0f * 65535.0f);
    for (int i = 0; i < width; ++i)
        out[i] = float(int(a[i]) + 6 * int(b[i]) + int(c[i])) * step;
}

// The odd-row expand (b + c)/2 on unit rows, summed exactly in integers.
KORVOHDR_ROW_CLONES
void expandOddUnitRows(const quint16* __restrict b, const quint16* __restrict c, int width, float* __restrict out)
{
    const float step = 1.0f / (2.0f * 65535.0f);
    for (int i = 0; i < width; ++i)
        out[i] = float(int(b[i]) + int(c[i])) * step;
}

// Reduces one row across columns: output column i is the binomial of input columns 2i−2 .. 2i+2,
// times scale. `in` holds the columns from inFirst on, and reads are clamped to the picture's
// columns 0..inWidth−1. Outputs outFirst .. outFirst+outCount−1 go to out from index 0.
KORVOHDR_ROW_CLONES
void reduceColumns(const float* __restrict in, int inFirst, int inWidth, float scale, int outFirst,
                   int outCount, float* __restrict out)
{
    // Clamps the absolute column into the picture before subtracting inFirst, so `in` must cover
    // every clamped column any output reaches.
    auto at = [&](int x) { return in[std::min(std::max(x, 0), inWidth - 1) - inFirst]; };
    auto clamped = [&](int i) {
        return (at(2 * i - 2) + 4.0f * at(2 * i - 1) + 6.0f * at(2 * i) + 4.0f * at(2 * i + 1)
                + at(2 * i + 2)) * scale;
    };
    // Edges with clamped reads; the middle without, so that it vectorises.
    const int end = outFirst + outCount;
    // lo >= 1 makes 2i − 2 >= 0, so the middle never reads left of column 0.
    const int lo = std::min(end, std::max(outFirst, 1));
    // hi is the first output whose right tap 2i + 2 would pass inWidth − 1: for inWidth = 10, hi =
    // 7/2 + 1 = 4, and output 3 reads up to column 8. Outputs from hi on are clamped.
    const int hi = std::max(lo, std::min(end, (inWidth - 3) / 2 + 1));
    for (int i = outFirst; i < lo; ++i)
        out[i - outFirst] = clamped(i);
    if (hi > lo) {
        // Points at input column 2·lo − 2, so that middle output j reads base[2j .. 2j + 4].
        const float* base = in + (2 * lo - 2 - inFirst);
        float* o = out + (lo - outFirst);
        int i = 0;
#if KORVOHDR_X86_DISPATCH
        // AVX-512 runs first over groups of sixteen, AVX2 continues from where it stopped over
        // groups of eight, and the scalar loop finishes the rest. All three give the same bits.
        if (korvohdr::cpuHasAvx2())
        {
            if (cpuHasAvx512())
                i = reduceMiddleAvx512(base, hi - lo, scale, o);
            i = reduceMiddleAvx2(base, hi - lo, scale, o, i);
        }
#endif
        // Continues from i, which is 0 when no vector path ran.
        for (; i < hi - lo; ++i) {
            const float* p = base + 2 * i;
            o[i] = (p[0] + 4.0f * p[1] + 6.0f * p[2] + 4.0f * p[3] + p[4]) * scale;
        }
    }
    // The right edge with clamped reads; when hi reaches end this loop does nothing.
    for (int i = hi; i < end; ++i)
        out[i - outFirst] = clamped(i);
}

// Expands across rows for an output row of even position: (a + 6b + c)/8 from the coarse rows
// above, at and below it.
KORVOHDR_ROW_CLONES
void expandEvenRows(const float* __restrict a, const float* __restrict b, const float* __restrict c,
                    int width, float* __restrict out)
{
    for (int i = 0; i < width; ++i)
        out[i] = (a[i] + 6.0f * b[i] + c[i]) * 0.125f;
}

// Expands across rows for an output row of odd position: the mean of the two coarse rows around
// it.
KORVOHDR_ROW_CLONES
void expandOddRows(const float* __restrict b, const float* __restrict c, int width,
                   float* __restrict out)
{
    for (int i = 0; i < width; ++i)
        out[i] = (b[i] + c[i]) * 0.5f;
}

// Expands one coarse row to outWidth columns: output 2m = (in[m−1] + 6·in[m] + in[m+1])/8 and
// output 2m+1 = (in[m] + in[m+1])/2, with reads clamped to 0..inWidth−1.
KORVOHDR_ROW_CLONES
void expandColumns(const float* __restrict in, int inWidth, int outWidth, float* __restrict out)
{
    auto at = [&](int x) { return in[std::min(std::max(x, 0), inWidth - 1)]; };
    // Pairs of outputs from the coarse pixels m-1, m, m+1; the last pair and
    // the first pixel with clamped reads.
    const int pairs = outWidth / 2;
    int m = 0;
    // Pair 0 is the only pair that reads in[−1], so it goes first with clamped reads.
    if (pairs > 0) {
        out[0] = (at(-1) + 6.0f * at(0) + at(1)) * 0.125f;
        out[1] = (at(0) + at(1)) * 0.5f;
        m = 1;
    }
    // Pairs below inWidth − 1 read at most in[m + 1] <= in[inWidth − 1], so they need no clamp.
    // For inWidth = 3 and outWidth = 5, pair 1 is unclamped and out[4] = (in[1] + 7·in[2])/8,
    // since at(3) clamps to in[2].
    const int safe = std::min(pairs, inWidth - 1);
    for (; m < safe; ++m) {
        out[2 * m] = (in[m - 1] + 6.0f * in[m] + in[m + 1]) * 0.125f;
        out[2 * m + 1] = (in[m] + in[m + 1]) * 0.5f;
    }
    for (; m < pairs; ++m) {
        out[2 * m] = (at(m - 1) + 6.0f * at(m) + at(m + 1)) * 0.125f;
        out[2 * m + 1] = (at(m) + at(m + 1)) * 0.5f;
    }
    // An odd width leaves one even output past the last pair, computed with clamped reads; with
    // outWidth = 1 it is the only output and reads in[0] alone when inWidth is 1.
    if (outWidth % 2 == 1) {
        const int e = outWidth / 2;
        out[outWidth - 1] = (at(e - 1) + 6.0f * at(e) + at(e + 1)) * 0.125f;
    }
}

// Adds weight·(value − low) to acc; with a null `low` the value itself is weighted, with nothing
// subtracted.
KORVOHDR_ROW_CLONES
void addWeightedDetail(const float* __restrict weight, const float* __restrict value,
                       const float* __restrict low, int width, float* __restrict acc)
{
    if (low == nullptr) {
        for (int i = 0; i < width; ++i)
            acc[i] += weight[i] * value[i];
        return;
    }
    for (int i = 0; i < width; ++i)
        acc[i] += weight[i] * (value[i] - low[i]);
}

// Like addWeightedDetail, with value read from 16-bit units through unpackUnitRow's scaling.
KORVOHDR_ROW_CLONES
void addWeightedUnitDetail(const float* __restrict weight, const quint16* __restrict value,
                           const float* __restrict low, int width, float* __restrict acc)
{
    const float step = 1.0f / 65535.0f;
    if (low == nullptr) {
        for (int i = 0; i < width; ++i)
            acc[i] += weight[i] * (float(int(value[i])) * step);
        return;
    }
    for (int i = 0; i < width; ++i)
        acc[i] += weight[i] * (float(int(value[i])) * step - low[i]);
}

// base + acc clamped to 0..1 into out, for adding a level's fused detail to the expanded picture
// above it.
KORVOHDR_ROW_CLONES
void addClamped(const float* __restrict base, const float* __restrict acc, int width,
                float* __restrict out)
{
    for (int i = 0; i < width; ++i)
    {
        const float v = base[i] + acc[i];
        out[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
}

KORVOHDR_ROW_CLONES
void greyRow(const float* __restrict r, const float* __restrict g, const float* __restrict b,
             int width, float* __restrict out)
{
    for (int i = 0; i < width; ++i)
        out[i] = 0.299f * r[i] + 0.587f * g[i] + 0.114f * b[i];
}

namespace {

// A pixel's weight: the magnitude of the local Laplacian (contrast) times the channels' standard
// deviation about their mean (saturation) times the exposedness given. Each of the first two has a
// floor added first, so a flat or grey pixel keeps a non-zero weight whenever its floor is
// positive.
inline float finestWeight(float laplacian, float r, float g, float b, float contrastFloor,
                          float saturationFloor, float exposedness)
{
    const float mean = (r + g + b) / 3.0f;
    const float saturation = std::sqrt(
        ((r - mean) * (r - mean) + (g - mean) * (g - mean) + (b - mean) * (b - mean)) / 3.0f);
    const float contrast = std::fabs(laplacian);
    // E.g. r = g = b gives saturation 0, so the result is (|laplacian| + contrastFloor) ·
    // saturationFloor · exposedness.
    return (contrast + contrastFloor) * (saturation + saturationFloor) * exposedness;
}

} // namespace

// Weights for one strip row: `mid` is the grey row, `up` and `down` the rows above and below. `w`
// holds the exposedness on entry and the weight on return. `left` and `right` say whether mid[−1]
// and mid[count] exist beyond the strip; where they don't, the edge pixel stands in for its
// missing neighbour.
KORVOHDR_ROW_CLONES
void finestWeightRow(const float* __restrict up, const float* __restrict mid,
                     const float* __restrict down, const float* __restrict r,
                     const float* __restrict g, const float* __restrict b, int count, bool left,
                     bool right, float contrastFloor, float saturationFloor, float* __restrict w)
{
    if (count <= 0)
        return;
    // The edges sum in the same grouping as the middle loop, (up + down) + (l + r) − 4·mid, so a
    // pixel gets the same bits whether or not it lies on a strip's edge.
    auto edge = [&](int x) {
        const float l = x > 0 ? mid[x - 1] : (left ? mid[-1] : mid[0]);
        const float rr = x + 1 < count ? mid[x + 1] : (right ? mid[count] : mid[count - 1]);
        const float laplacian = (up[x] + down[x]) + (l + rr) - 4.0f * mid[x];
        w[x] = finestWeight(laplacian, r[x], g[x], b[x], contrastFloor, saturationFloor, w[x]);
    };
    edge(0);
    // The middle needs no edge tests; with count 1 or 2 it does nothing.
    for (int x = 1; x < count - 1; ++x) {
        const float laplacian = (up[x] + down[x]) + (mid[x - 1] + mid[x + 1]) - 4.0f * mid[x];
        w[x] = finestWeight(laplacian, r[x], g[x], b[x], contrastFloor, saturationFloor, w[x]);
    }
    // Skipped when count is 1, since edge(0) has already turned w[0] into a weight and a second
    // call would use it as exposedness.
    if (count > 1)
        edge(count - 1);
}

namespace {

#if KORVOHDR_X86_DISPATCH
// The sums of eight pixels' weights, added in exposure order from 0.
KORVOHDR_TARGET_AVX2 inline __m256 weightSums(const float* const* w, int n, int x)
{
    // Summed from exposure 0 upward in one accumulator, the order of the scalar loops' totals, so
    // both paths give equal sums.
    __m256 sum = _mm256_setzero_ps();
    for (int k = 0; k < n; ++k)
        sum = _mm256_add_ps(sum, _mm256_loadu_ps(w[k] + x));
    return sum;
}

// The AVX2 halves of normaliseWeightRows and normaliseOrEvenRows: each pixel's
// weights read once for their sum and once divided by it, eight pixels at a
// time (the plain loops went over the rows twice and added them one float at
// a time). Return the pixels done; `empty` counts the sums not above 1e-30.
KORVOHDR_TARGET_AVX2
int normaliseWeightRowsAvx2(float* const* w, int n, int width, float* sum, int& empty)
{
    const __m256 tiny = _mm256_set1_ps(1e-30f), one = _mm256_set1_ps(1.0f);
    int x = 0;
    int mask = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 total = weightSums(w, n, x);
        // _CMP_GT_OQ is false for NaN as well as for small sums, so NaN totals count as empty,
        // exactly as the scalar test total > 1e-30f does.
        const __m256 counts = _mm256_cmp_ps(total, tiny, _CMP_GT_OQ);
        // Gathers into eight bits the lanes whose sum was empty; only whether the mask is non-zero
        // matters to the caller.
        mask |= ~_mm256_movemask_ps(counts) & 0xff;
        // Empty lanes are divided by 1, so their weights come back unchanged, as in the scalar
        // loop.
        const __m256 divisor = _mm256_blendv_ps(one, total, counts);
        _mm256_storeu_ps(sum + x, total);
        for (int k = 0; k < n; ++k)
            _mm256_storeu_ps(w[k] + x, _mm256_div_ps(_mm256_loadu_ps(w[k] + x), divisor));
    }
    empty = mask;
    return x;
}

KORVOHDR_TARGET_AVX2
int normaliseOrEvenRowsAvx2(float* const* w, int n, int width, float* sum)
{
    // Empty pixels get 1/n for each exposure, so their weights still add up to 1.
    const __m256 tiny = _mm256_set1_ps(1e-30f), even = _mm256_set1_ps(1.0f / float(n));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 total = weightSums(w, n, x);
        const __m256 counts = _mm256_cmp_ps(total, tiny, _CMP_GT_OQ);
        _mm256_storeu_ps(sum + x, total);
        for (int k = 0; k < n; ++k)
            _mm256_storeu_ps(w[k] + x, _mm256_blendv_ps(even, _mm256_div_ps(_mm256_loadu_ps(w[k] + x), total), counts));
    }
    return x;
}

// The table lookup of unclippedRow over eight pixels; cvtt truncates as int() does, and the clamp
// keeps every gather index within 0..4095.
KORVOHDR_TARGET_AVX2
int unclippedRowAvx2(const float* src, const float* clipped, const float* factors, int width, float* dst)
{
    const __m256 steps = _mm256_set1_ps(4095.0f), half = _mm256_set1_ps(0.5f);
    const __m256i top = _mm256_set1_epi32(4095), zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256 share = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(clipped + x), steps), half);
        const __m256i i = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(share), zero), top);
        _mm256_storeu_ps(dst + x, _mm256_mul_ps(_mm256_loadu_ps(src + x), _mm256_i32gather_ps(factors, i, 4)));
    }
    return x;
}
#endif

} // namespace

// Divides each pixel's n weights by their sum and stores the sum in `sum`. Returns false when any
// pixel's sum is at most 1e-30; those pixels' weights are left as they were for the caller to
// settle.
bool normaliseWeightRows(float* const* w, int n, int width, float* __restrict sum)
{
    int x = 0, empty = 0;
#if KORVOHDR_X86_DISPATCH
    // `empty` comes back from the vector body as a mask; the scalar tail adds counts to it, and
    // only its being zero is tested.
    if (korvohdr::cpuHasAvx2())
        x = normaliseWeightRowsAvx2(w, n, width, sum, empty);
#endif
    for (; x < width; ++x) {
        float total = 0.0f;
        for (int k = 0; k < n; ++k)
            total += w[k][x];
        empty += total > 1e-30f ? 0 : 1;
        sum[x] = total;
        // Dividing an empty pixel's weights by 1 leaves them for the caller.
        const float divisor = total > 1e-30f ? total : 1.0f;
        for (int k = 0; k < n; ++k)
            w[k][x] = w[k][x] / divisor;
    }
    return empty == 0;
}

// dst = src × factors[round(clipped × 4095)], clamped to 0..4095, so factors needs 4096 entries;
// e.g. clipped = 0.5 reads factors[int(2047.5 + 0.5)] = factors[2048].
void unclippedRow(const float* __restrict src, const float* __restrict clipped,
                  const float* __restrict factors, int width, float* __restrict dst)
{
    int x = 0;
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2())
        x = unclippedRowAvx2(src, clipped, factors, width, dst);
#endif
    for (; x < width; ++x) {
        const int i = int(clipped[x] * 4095.0f + 0.5f);
        dst[x] = src[x] * factors[i < 0 ? 0 : (i > 4095 ? 4095 : i)];
    }
}

// Like normaliseWeightRows, except that an empty pixel gets an even share of 1/n from each
// exposure instead of being reported to the caller.
void normaliseOrEvenRows(float* const* w, int n, int width, float* __restrict sum)
{
    int x = 0;
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2())
        x = normaliseOrEvenRowsAvx2(w, n, width, sum);
#endif
    const float even = 1.0f / float(n);
    for (; x < width; ++x) {
        float total = 0.0f;
        for (int k = 0; k < n; ++k)
            total += w[k][x];
        sum[x] = total;
        for (int k = 0; k < n; ++k)
            w[k][x] = total > 1e-30f ? w[k][x] / total : even;
    }
}

// Maps each pixel's largest channel linearly from [low, high] to 0..1 and clamps it; with low =
// 0.9 and high = 1.0, a maximum of 0.95 gives 0.5. high must exceed low.
KORVOHDR_ROW_CLONES
void clippedRow(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                int width, float low, float high, float* __restrict out)
{
    const float scale = 1.0f / (high - low);
    for (int i = 0; i < width; ++i) {
        const float m = r[i] > g[i] ? (r[i] > b[i] ? r[i] : b[i]) : (g[i] > b[i] ? g[i] : b[i]);
        const float v = (m - low) * scale;
        out[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
}


namespace {

// Steps of the packed detail either side of 0.
constexpr float kDetailSteps = 511.0f;
// 2^20 − 1 steps each side, filling a 21-bit field 0..2,097,150; three such fields fit in 63 bits
// of a quint64.
constexpr float kDeepDetailSteps = 1048575.0f;

} // namespace

// The clamps are taken on the rounded integers, which gives the same values
// as clamping the floats first (and vectorises).
static inline int clampedInt(int v, int high)
{
    // Used by the packers below on int results; `high` is the field's largest value.
    return v < 0 ? 0 : (v > high ? high : v);
}

// Signed detail in −1..1 packed into three 10-bit fields (red at bit 20, green at 10, blue at 0),
// each holding round(v·511) + 511, so 0 packs to 511, 1 to 1022 and −1 to 0. Detail beyond ±1
// clamps.
KORVOHDR_ROW_CLONES
void packDetailRow(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                   int width, quint32* __restrict out)
{
    // The largest field value is 1022; the value 1023 is never written.
    constexpr int top = 2 * int(kDetailSteps);
    // The 0.5 is for rounding: since the offset makes the sum non-negative for v >= −1, truncating
    // it rounds to the nearest step.
    const float offset = kDetailSteps + 0.5f;
    for (int x = 0; x < width; ++x)
        out[x] = quint32(clampedInt(int(r[x] * kDetailSteps + offset), top)) << 20
                 | quint32(clampedInt(int(g[x] * kDetailSteps + offset), top)) << 10
                 | quint32(clampedInt(int(b[x] * kDetailSteps + offset), top));
}

// The 21-bit version of packDetailRow: fields at bits 42, 21 and 0, each holding round(v·1048575)
// + 1048575, clamped to 0..2,097,150.
KORVOHDR_ROW_CLONES
void packDeepDetailRow(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                       int width, quint64* __restrict out)
{
    constexpr int top = 2 * int(kDeepDetailSteps);
    const float offset = kDeepDetailSteps + 0.5f;
    for (int x = 0; x < width; ++x)
        out[x] = quint64(clampedInt(int(r[x] * kDeepDetailSteps + offset), top)) << 42
                 | quint64(clampedInt(int(g[x] * kDeepDetailSteps + offset), top)) << 21
                 | quint64(clampedInt(int(b[x] * kDeepDetailSteps + offset), top));
}

// Inverse of packDetailRow: (field − 511)/511, so 1022 reads as 1.0 and 511 as 0.
KORVOHDR_ROW_CLONES
void unpackDetailRow(const quint32* __restrict words, int width, float* __restrict r, float* __restrict g,
                     float* __restrict b)
{
    const float step = 1.0f / kDetailSteps;
    for (int x = 0; x < width; ++x) {
        const quint32 d = words[x];
        r[x] = float(int(d >> 20 & 1023) - 511) * step;
        g[x] = float(int(d >> 10 & 1023) - 511) * step;
        b[x] = float(int(d & 1023) - 511) * step;
    }
}

// Inverse of packDeepDetailRow: each 21-bit field is masked out, the offset removed, and the
// result scaled by 1/1048575.
KORVOHDR_ROW_CLONES
void unpackDeepDetailRow(const quint64* __restrict words, int width, float* __restrict r, float* __restrict g,
                         float* __restrict b)
{
    constexpr quint64 mask = (quint64(1) << 21) - 1;
    const float step = 1.0f / kDeepDetailSteps;
    for (int x = 0; x < width; ++x) {
        const quint64 d = words[x];
        r[x] = float(int(d >> 42 & mask) - int(kDeepDetailSteps)) * step;
        g[x] = float(int(d >> 21 & mask) - int(kDeepDetailSteps)) * step;
        b[x] = float(int(d & mask) - int(kDeepDetailSteps)) * step;
    }
}

// Adds packed detail, unpacked as unpackDetailRow does, to a float row and writes opaque 8-bit
// xRGB, rounded and clamped to 0..255.
KORVOHDR_ROW_CLONES
void addDetailToWords(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                      const quint32* __restrict detail, int width, quint32* __restrict out)
{
    const float step = 1.0f / kDetailSteps;
    for (int x = 0; x < width; ++x) {
        const quint32 d = detail[x];
        const float vr = r[x] + float(int(d >> 20 & 1023) - 511) * step;
        const float vg = g[x] + float(int(d >> 10 & 1023) - 511) * step;
        const float vb = b[x] + float(int(d & 1023) - 511) * step;
        out[x] = 0xff000000u | quint32(clampedInt(int(vr * 255.0f + 0.5f), 255)) << 16
                 | quint32(clampedInt(int(vg * 255.0f + 0.5f), 255)) << 8
                 | quint32(clampedInt(int(vb * 255.0f + 0.5f), 255));
    }
}

// Adds 21-bit detail to a float row and writes 16-bit channels, rounded and clamped to 0..65535,
// with the fourth channel set to 0xffff.
KORVOHDR_ROW_CLONES
void addDeepDetailToPixels(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                           const quint64* __restrict detail, int width, quint64* __restrict out)
{
    constexpr quint64 mask = (quint64(1) << 21) - 1;
    const float step = 1.0f / kDeepDetailSteps;
    for (int x = 0; x < width; ++x) {
        const quint64 d = detail[x];
        const float vr = r[x] + float(int(d >> 42 & mask) - int(kDeepDetailSteps)) * step;
        const float vg = g[x] + float(int(d >> 21 & mask) - int(kDeepDetailSteps)) * step;
        const float vb = b[x] + float(int(d & mask) - int(kDeepDetailSteps)) * step;
        // Clamping the rounded integer keeps a result outside 0..1 from spilling into the
        // neighbouring channel's 16 bits.
        const quint64 qr = quint64(clampedInt(int(vr * 65535.0f + 0.5f), 65535));
        const quint64 qg = quint64(clampedInt(int(vg * 65535.0f + 0.5f), 65535));
        const quint64 qb = quint64(clampedInt(int(vb * 65535.0f + 0.5f), 65535));
        // Memory order R, G, B, X of 16 bits each.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        out[x] = qr | qg << 16 | qb << 32 | quint64(0xffff) << 48;
#else
        // On a big-endian machine the most significant half comes first in memory, so red goes in
        // bits 48..63 to keep the order R, G, B, X.
        out[x] = qr << 48 | qg << 32 | qb << 16 | quint64(0xffff);
#endif
    }
}
