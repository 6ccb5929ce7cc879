#ifndef KORVOHDR_WORD_GATHER_H
#define KORVOHDR_WORD_GATHER_H

// Halving a bit plane picks every other column or so (the pyramid's sample
// columns). Where the 64 bits of one word of a halved row come from: the
// columns picked are increasing and at most about two apart, so they lie in
// at most three consecutive words of the row below, and a parallel bit
// extract per word collects them in order.

#include <cstdint>
#include <vector>

struct WordGather
{
    int firstWord = 0;
    int wordCount = 0;
    std::uint64_t masks[3] = {};
};

// One gather per word of the halved row whose bits come from `columns`.
std::vector<WordGather> wordGathers(const std::vector<int>& columns);

#endif // KORVOHDR_WORD_GATHER_H
