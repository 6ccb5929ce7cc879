#ifndef KORVOHDR_GREY_IMAGE_H
#define KORVOHDR_GREY_IMAGE_H

// The grey image that alignment thresholds, shared by the CPU and the GPU
// alignment: grey = (11 R + 16 G + 5 B) >> 5 of each 32-bit word, as a
// Format_Indexed8 image with the grey colour table, and its threshold, the
// first grey level whose cumulative histogram fraction reaches a percentile.

#include <QtGui/QImage>
#include <QtGui/QRgb>

#include <cstdint>

// A Format_Indexed8 image with the grey colour table, pixels not yet set;
// null when memory runs out.
QImage newGreyImage(int width, int height);

// The grey image of a 32-bit exposure.
QImage greyImage(const QImage& exposure);

// Writes the grey image of `exposure` into `grey` (made before, of the
// exposure's size, so that one buffer serves a whole bracket) and returns the
// exposure's threshold: exactly the level that the cumulative histogram in
// doubles gives. A histogram of every eighth row places a window of eight
// levels, counted while the rows are converted; only when the threshold lies
// outside the window or in a near tie does the full histogram decide.
int greyImageAndThreshold(const QImage& exposure, QImage& grey, double percentile);

// greyImageAndThreshold() guesses the threshold from the histogram of every
// kGreySampleStep-th row (rows 0, 8, 16, ...).
constexpr int kGreySampleStep = 8;

// The threshold greyImageAndThreshold() gives, of a grey image already made
// whose sampled rows' histogram (see kGreySampleStep) was counted as the rows
// were made, in parts, so that a caller can count the rows while it reads
// them for other work: the first of the kGreyWindow levels that the sample
// places around the threshold; each row's counts, counts[0] the pixels at or
// above `low` and counts[1 + k] those at low + k; and, from the counts of
// every row, the threshold (the full histogram of `grey` decides when the
// counts cannot).
constexpr int kGreyWindow = 8;
int greyWindowStart(const std::int64_t sample[256], std::int64_t sampled, double percentile);
void countGreyWindow(const uchar* row, int width, int low, std::int64_t counts[1 + kGreyWindow],
                     bool avx2);
int greyThresholdFromWindow(const QImage& grey, int low, const std::int64_t counts[1 + kGreyWindow],
                            double percentile);

// Counts a row's greys into four interleaved tables, so that runs of one grey
// level do not wait on the same counter; a table entry holds 2^32 - 1, so
// flush them into the histogram well before.
void countGreyRow(const uchar* row, int width, std::uint32_t (*tables)[256]);
void flushGreyTables(std::uint32_t (*tables)[256], std::int64_t histogram[256]);

// The threshold of a grey image, from its full histogram.
int greyThreshold(const QImage& grey, double percentile);

// The first grey level whose cumulative fraction (summed in double, 1/N taken
// once) reaches `percentile`.
int thresholdFromHistogram(const std::int64_t histogram[256], std::int64_t pixels,
                           double percentile);

// One row of 32-bit words to grey bytes, with the AVX2 code when `avx2` (the
// same bytes either way).
void greyRow(const QRgb* src, int width, uchar* dst, bool avx2);

#endif // KORVOHDR_GREY_IMAGE_H
