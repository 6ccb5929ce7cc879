#ifndef KORVOHDR_DECODING_ALIGNMENT_H
#define KORVOHDR_DECODING_ALIGNMENT_H

// The alignment's work on one exposure (KorvoHDRMerge::prepareAlignment())
// done from the rows a decoder has just written, while they are in the
// cache: each band is converted to grey as it comes (and the rows the
// threshold's first guess samples are counted), so that once the picture is
// decoded only the threshold and the bit pyramid are left, both read from the
// grey image (a quarter of the frame's bytes): the decoded frame is never
// read again for them. The pyramid is the one preparePyramid() makes of the
// finished picture: the same greys and the same threshold
// (greyThresholdFromWindow() is exact, as greyImageAndThreshold() is).

#include "core/batch/grey_block_means.h"

#include <QtGui/QImage>

#include <array>
#include <cstdint>
#include <vector>

class DecodingAlignment
{
public:
    // Ready for the rows of a `width` x `height` picture of 32-bit words;
    // false when memory runs out (nothing is prepared then). With
    // `blockMeans`, the means of the grey's 8 x 8 blocks are summed too, for
    // the scene signature of a batch.
    bool start(int width, int height, bool blockMeans = false);

    // Rows [y0, y1) of the picture, `first` at row y0, `stride` bytes apart.
    void addRows(const uchar* first, qsizetype stride, int y0, int y1);

    // Builds the bit pyramid from the rows given and keeps it for `exposure`,
    // the decoded picture those rows belong to (unchanged since). Returns the
    // grey image (null when memory ran out).
    QImage finish(const QImage& exposure);

    // The grey's block means, once every row was added and when asked for.
    QImage blockMeans() const { return m_withMeans ? m_means.means() : QImage(); }

private:
    void flushTables();

    QImage m_grey;
    std::vector<uchar> m_band; // the band's greys, while they are in the cache
    GreyBlockMeans m_means;
    bool m_withMeans = false;
    int m_rowsAdded = 0;
    bool m_avx2 = false;
    std::array<std::int64_t, 256> m_sample{}; // histogram of the sampled rows
    // Four interleaved tables, so that runs of one grey level do not wait on
    // the same counter.
    std::uint32_t m_tables[4][256] = {};
    qint64 m_counted = 0; // pixels in the tables since they were flushed
};

#endif // KORVOHDR_DECODING_ALIGNMENT_H
