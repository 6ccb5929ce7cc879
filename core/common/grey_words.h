#ifndef KORVOHDR_GREY_WORDS_H
#define KORVOHDR_GREY_WORDS_H

// The grey of a 32-bit word, (11 R + 16 G + 5 B) >> 5, written once: one word
// at a time, and the sums of eight at a time for the AVX2 loops. Every grey the
// alignment, the scene signature and ghost removal read comes from here.

#include "core/common/cpu_features.h"

#include <QtGui/QRgb>

#include <cstdint>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

inline std::uint32_t greyOfWord(QRgb p)
{
    return (11 * ((p >> 16) & 0xFF) + 16 * ((p >> 8) & 0xFF) + 5 * (p & 0xFF)) >> 5;
}

#if KORVOHDR_X86_DISPATCH
// 11 R + 16 G + 5 B of eight words (the grey before its shift), one in each
// 32-bit lane: 5 B + 16 G and 11 R of each word in one multiply-add of its
// bytes (at most 5355, no saturation), the two summed by a second.
KORVOHDR_TARGET_AVX2 inline __m256i greySumsOfEightWords(__m256i words)
{
    const __m256i pairs = _mm256_maddubs_epi16(words, _mm256_set1_epi32(0x000B1005));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}
#endif

#endif // KORVOHDR_GREY_WORDS_H
