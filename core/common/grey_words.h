#ifndef KORVOHDR_GREY_WORDS_H
#define KORVOHDR_GREY_WORDS_H

// The grey of a 32-bit word, (11 R + 16 G + 5 B) >> 5, written once: one word
// at a time, and eight at a time for the AVX2 loops (11 R + 5 B in one
// multiply-add of the 16-bit halves, 16 G as a shift). Every grey the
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
// The greys of eight words, one in each 32-bit lane.
KORVOHDR_TARGET_AVX2 inline __m256i greysOfEightWords(__m256i words)
{
    const __m256i redBlue = _mm256_madd_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x00FF00FF)),
                                              _mm256_set1_epi32((11 << 16) | 5));
    const __m256i green = _mm256_and_si256(_mm256_srli_epi32(words, 4), _mm256_set1_epi32(0x0FF0));
    return _mm256_srli_epi32(_mm256_add_epi32(redBlue, green), 5);
}
#endif

#endif // KORVOHDR_GREY_WORDS_H
