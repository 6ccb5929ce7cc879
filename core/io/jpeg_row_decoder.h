#ifndef KORVOHDR_JPEG_ROW_DECODER_H
#define KORVOHDR_JPEG_ROW_DECODER_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <functional>

// libjpeg-turbo's scanline decoder, writing BGRX rows as tjDecompress2 does
// (the same DCT, upsampling and colour conversion: the same bytes) and
// handing each band of rows to `rowsDone` as soon as it is written, while
// the band is still in the cache: work that reads the decoded rows (a grey
// image, a histogram) then needs no second pass over the whole frame.
// Warnings count as errors and progressive files are held to 500 scans, as
// with TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS.

// A band of decoded rows: [y0, y1) of a `width` x `height` picture, `first`
// pointing at row y0 and rows `stride` bytes apart.
struct JpegRows
{
    const uchar* first;
    qsizetype stride;
    int y0;
    int y1;
    int width;
    int height;
};

// Called for each band, top to bottom; it must not throw.
using JpegRowsDone = std::function<void(const JpegRows& rows)>;

// Decodes the `size` bytes, whose header says `width` x `height`, into `bits`
// (`stride` bytes a row). False, with `reason`, when the file is damaged.
bool decodeJpegRows(const uchar* data, qint64 size, int width, int height, uchar* bits,
                    qsizetype stride, const JpegRowsDone& rowsDone, QString& reason);

#endif // KORVOHDR_JPEG_ROW_DECODER_H
