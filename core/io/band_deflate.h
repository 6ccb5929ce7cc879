#ifndef KORVOHDR_BAND_DEFLATE_H
#define KORVOHDR_BAND_DEFLATE_H

// Deflate on every core. A picture's rows are cut into bands; each band is
// deflated on its own (raw deflate, primed with the 32 KB of data before it,
// so the matches across the cut are kept), ended on a byte boundary by a sync
// flush, and the bands joined behind one zlib header with the Adler-32 of the
// whole data combined from theirs: one valid zlib stream (RFC 1950/1951),
// as a single-threaded deflate would have produced, a few bytes larger.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// zlib's level (1 fastest .. 9 smallest) and strategy (Z_DEFAULT_STRATEGY,
// Z_FILTERED, Z_RLE ...).
struct DeflateSettings
{
    int level = 1;
    int strategy = 0;
};

// How each band is deflated: with `first`, and also with every one of
// `alternatives` when `first` brings it below `alsoTryBelow` of its size (a
// sign of flat or drawn content, where matching wins by far); the shortest
// is kept.
struct DeflatePlan
{
    DeflateSettings first;
    std::vector<DeflateSettings> alternatives;
    double alsoTryBelow = 0.0;
};

// Bytes of a compressed stream, in pieces to be written one after the other.
struct DeflatedPiece
{
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
};

// Writes the `rowBytes` bytes of the data's row y into `out`. Called from
// several threads at once, for any row, possibly more than once per row.
using StreamRow = std::function<void(int y, unsigned char* out)>;

// The zlib stream of rows [0, rows), in pieces: the header, one per band,
// the Adler-32 trailer. False when memory runs out or zlib refuses.
bool deflateRowsOnEveryCore(int rows, std::size_t rowBytes, const StreamRow& row,
                            const DeflatePlan& plan, std::vector<DeflatedPiece>& pieces);

#endif // KORVOHDR_BAND_DEFLATE_H
