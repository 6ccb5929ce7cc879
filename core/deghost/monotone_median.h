#ifndef KORVOHDR_MONOTONE_MEDIAN_H
#define KORVOHDR_MONOTONE_MEDIAN_H

#include <array>
#include <cstdint>

// How one exposure's value predicts another's, learnt from a joint histogram
// (`joint[a * 256 + b]`: how often the first shows a where the second shows
// b): for each a the median b, made non-decreasing (neighbouring medians that
// break the order pooled, weighted by their counts) and bridged linearly
// across values no sample shows (held flat beyond the ends). With no sample
// at all, the identity. The counts must sum below 2^32 (a picture's pixels
// or cells).
std::array<float, 256> monotoneMedians(const std::uint32_t* joint);

#endif // KORVOHDR_MONOTONE_MEDIAN_H
