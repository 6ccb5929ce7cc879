/*
 * Splits the picked columns into runs of 64 and marks, for each run, which bits of which full-row
 * words feed its output word.
 */
#include "core/align/word_gather.h"

#include <algorithm>

std::vector<WordGather> wordGathers(const std::vector<int>& columns)
{
    const int outWords = (int(columns.size()) + 63) / 64;
    std::vector<WordGather> gathers(static_cast<size_t>(outWords));
    for (int j = 0; j < outWords; ++j) {
        WordGather& g = gathers[size_t(j)];
        const int begin = j * 64;
        const int end = std::min(int(columns.size()), begin + 64);
        g.firstWord = columns[size_t(begin)] >> 6;
        for (int i = begin; i < end; ++i) {
            const int word = (columns[size_t(i)] >> 6) - g.firstWord;
            // Example: columns 62, 64, 66 give firstWord 0, bit 62 in masks[0], bits 0 and 2 in
            // masks[1], wordCount 2.
            g.masks[word] |= std::uint64_t(1) << (columns[size_t(i)] & 63);
            g.wordCount = std::max(g.wordCount, word + 1);
        }
    }
    return gathers;
}
