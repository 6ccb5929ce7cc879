#ifndef KORVOHDR_GREY_BLOCK_MEANS_H
#define KORVOHDR_GREY_BLOCK_MEANS_H

// The means of the 8 x 8 blocks of a grey picture (the last row and column
// of blocks may be narrower), each rounded to the nearest integer: what the
// scene signature reduces a decoded frame to. Rows are taken one at a time,
// top to bottom, so that a reader can add each grey row while it is still in
// the cache.

#include <QtGui/QImage>

#include <cstdint>
#include <vector>

// Adds the sums of `blocks` runs of eight greys, over `count` rows (up to
// eight) at once, to `sums`; returns how many it added (an even number; the
// rest is left to the caller). One SSE2 sum of absolute differences against
// zero adds eight bytes; each pair of blocks is summed in a register, row
// after row, and added to `sums` once (four blocks a register with AVX2).
int addBandOfEight(const uchar* const* rows, int count, int blocks, std::uint32_t* sums);

// Adds to `sums` the greys of `row` (of `width` pixels) in blocks
// [firstBlock, blocks) of `factor` columns each, the last one narrower when
// the width ends inside it: what the SIMD sums above leave.
inline void addRemainingBlocks(const uchar* row, int width, int factor, int firstBlock, int blocks,
                               std::uint32_t* sums)
{
    for (int bx = firstBlock, x = firstBlock * factor; bx < blocks; ++bx) {
        const int end = x + factor < width ? x + factor : width;
        std::uint32_t sum = 0;
        for (; x < end; ++x)
            sum += row[x];
        sums[bx] += sum;
    }
}

class GreyBlockMeans
{
public:
    // Ready for the rows of a `width` x `height` grey picture; false when
    // memory runs out.
    bool start(int width, int height);

    // Rows [y0, y1) of `grey` (the picture's rows come in order from 0).
    void addRows(const QImage& grey, int y0, int y1);
    // The same rows, `first` at row y0 and `stride` bytes apart.
    void addRows(const uchar* first, qsizetype stride, int y0, int y1);

    // The block means once every row was added (null otherwise).
    QImage means() const;

private:
    QImage m_means;
    std::vector<std::uint32_t> m_sums;
    int m_width = 0;
    int m_height = 0;
    int m_rowsAdded = 0;
};

#endif // KORVOHDR_GREY_BLOCK_MEANS_H
