/*
 * Compresses rows of data into one zlib stream using every core. The rows are cut into bands, and
 * each band goes through its own raw-deflate Deflater. A band is primed with the window of data
 * just before it and ended by a sync flush, or by the finish for the last band, so the raw pieces
 * can be laid end to end. deflateRowsOnEveryCore puts the zlib header in front of them and, after
 * them, the Adler-32 that adler32_combine builds from each band's sum. deflateBand may redo a band
 * with other settings and keep the shortest result.
 */
#include "core/io/band_deflate.h"

#include "core/common/parallel_rows.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kWindow = 32768;
// Rows handed to zlib at a time: enough that a call does real work, little
// enough to stay in the cache between making the rows and deflating them.
constexpr std::size_t kChunkBytes = 64 * 1024;
// A band shorter than this is not worth its own stream.
constexpr int kMinBandRows = 16;

// Owns one z_stream and the buffer its output grows in. Check ready() before any other call; the
// destructor ends only a stream that was set up.
class Deflater
{
public:
    Deflater(const DeflateSettings& settings, int windowBits)
    {
        m_ready = deflateInit2(&m_stream, settings.level, Z_DEFLATED, windowBits, 8,
                               settings.strategy) == Z_OK;
    }
    ~Deflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ready() const { return m_ready; }
    z_stream& stream() { return m_stream; }

    // Room for the whole output of `input` bytes, as zlib bounds it.
    bool reserve(std::size_t input)
    {
        m_capacity = deflateBound(&m_stream, uLong(input)) + 64;
        m_out.reset(new (std::nothrow) unsigned char[m_capacity]);
        m_size = 0;
        return m_out != nullptr;
    }

    // Feeds `length` bytes and loops until zlib has taken them all. With Z_FINISH it loops until
    // the stream ends; otherwise until the input is used up and the output still has room, which
    // is zlib's sign that the flush is complete.
    bool add(const unsigned char* data, std::size_t length, int flush)
    {
        m_stream.next_in = const_cast<unsigned char*>(data);
        m_stream.avail_in = uInt(length);
        for (;;) {
            if (m_size == m_capacity && !grow())
                return false;
            m_stream.next_out = m_out.get() + m_size;
            m_stream.avail_out = uInt(std::min<std::size_t>(m_capacity - m_size, 1u << 30));
            const uInt before = m_stream.avail_out;
            const int status = deflate(&m_stream, flush);
            m_size += before - m_stream.avail_out;
            // Z_BUF_ERROR is not a failure here: it only means no progress was made, and the next
            // round supplies more room.
            if (status == Z_STREAM_ERROR)
                return false;
            if (flush == Z_FINISH) {
                if (status == Z_STREAM_END)
                    return true;
            } else if (m_stream.avail_in == 0 && m_stream.avail_out != 0) {
                return true;
            }
        }
    }

    DeflatedPiece take()
    {
        DeflatedPiece piece;
        piece.data = std::move(m_out);
        piece.size = m_size;
        return piece;
    }

private:
    // deflateBound holds for a whole stream; a sync flush may add a few bytes.
    bool grow()
    {
        const std::size_t capacity = m_capacity + m_capacity / 4 + 4096;
        std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[capacity]);
        if (!larger)
            return false;
        std::memcpy(larger.get(), m_out.get(), m_size);
        m_out = std::move(larger);
        m_capacity = capacity;
        return true;
    }

    z_stream m_stream{};
    bool m_ready = false;
    std::unique_ptr<unsigned char[]> m_out;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

// One band's result: its compressed piece, the Adler-32 of its raw bytes (1 is the sum of nothing)
// and that raw length, which adler32_combine needs.
struct Band
{
    DeflatedPiece piece;
    uLong adler = 1;
    std::size_t length = 0;
};

// Deflates rows [y0, y1) with one setting, reading them through `row` into `buffer`, which must
// hold max(rowsPerChunk, primingRows) rows. The Adler-32 is summed only when `adler` is given,
// since every retry covers the same bytes.
bool deflateBandWith(int y0, int y1, bool last, std::size_t rowBytes, const StreamRow& row,
                     const DeflateSettings& settings, unsigned char* buffer, DeflatedPiece& piece,
                     uLong* adler)
{
    Deflater deflater(settings, -15);
    if (!deflater.ready() || !deflater.reserve(std::size_t(y1 - y0) * rowBytes))
        return false;
    const int rowsPerChunk = int(std::max<std::size_t>(1, kChunkBytes / rowBytes));
    // The data just before the band primes the window: what a single stream
    // would have matched against at this point.
    const int primingRows = std::min<int>(y0, int((kWindow + rowBytes - 1) / rowBytes));
    // Example: 12000-byte rows give ceil(32768 / 12000) = 3 priming rows, 36000 bytes, of which
    // the last 32768 become the dictionary. Band 0 gets none, as y0 is 0.
    if (primingRows > 0) {
        for (int i = 0; i < primingRows; ++i)
            row(y0 - primingRows + i, buffer + std::size_t(i) * rowBytes);
        const std::size_t primed = std::size_t(primingRows) * rowBytes;
        const std::size_t used = std::min(primed, kWindow);
        if (deflateSetDictionary(&deflater.stream(), buffer + primed - used, uInt(used)) != Z_OK)
            return false;
    }
    uLong sum = adler32(0, nullptr, 0);
    for (int y = y0; y < y1; y += rowsPerChunk) {
        const int count = std::min(rowsPerChunk, y1 - y);
        for (int i = 0; i < count; ++i)
            row(y + i, buffer + std::size_t(i) * rowBytes);
        const std::size_t length = std::size_t(count) * rowBytes;
        if (adler)
            sum = adler32(sum, buffer, uInt(length));
        const bool end = y + count >= y1;
        // Only the band's last chunk flushes. Z_FINISH marks the final block for the last band; a
        // sync flush leaves every other band on a byte boundary with no final block, so the next
        // band's raw data can follow directly.
        if (!deflater.add(buffer, length, end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH))
            return false;
    }
    // A band with no rows, as when rows is 0, must still emit its flush, above all the final
    // block.
    if (y0 == y1 && !deflater.add(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH))
        return false;
    if (adler)
        *adler = sum;
    piece = deflater.take();
    return true;
}

// Deflates with plan.first and, only when that piece is under alsoTryBelow times the raw length,
// with every alternative, keeping the strictly smaller piece. Example: with 0.25 and 1,000,000 raw
// bytes, a first piece under 250,000 bytes triggers the retries, which call `row` again for the
// same rows.
bool deflateBand(int y0, int y1, bool last, std::size_t rowBytes, const StreamRow& row,
                 const DeflatePlan& plan, Band& band)
{
    band.length = std::size_t(y1 - y0) * rowBytes;
    const int rowsPerChunk = int(std::max<std::size_t>(1, kChunkBytes / rowBytes));
    const int primingRows = std::min<int>(y0, int((kWindow + rowBytes - 1) / rowBytes));
    std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[std::size_t(std::max(rowsPerChunk, primingRows)) * rowBytes]);
    if (!buffer)
        return false;
    if (!deflateBandWith(y0, y1, last, rowBytes, row, plan.first, buffer.get(), band.piece,
                         &band.adler))
        return false;
    if (double(band.piece.size) >= plan.alsoTryBelow * double(band.length))
        return true;
    for (const DeflateSettings& settings : plan.alternatives) {
        DeflatedPiece piece;
        if (!deflateBandWith(y0, y1, last, rowBytes, row, settings, buffer.get(), piece, nullptr))
            return false;
        if (piece.size < band.piece.size)
            band.piece = std::move(piece);
    }
    return true;
}

DeflatedPiece bytesPiece(std::initializer_list<unsigned char> bytes)
{
    DeflatedPiece piece;
    piece.data.reset(new unsigned char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), piece.data.get());
    piece.size = bytes.size();
    return piece;
}

// CMF: deflate with a 32 KB window; FLG: the level class, no dictionary, and
// the check bits that make the pair a multiple of 31.
DeflatedPiece zlibHeader(int level)
{
    const unsigned cmf = 0x78;
    const unsigned levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = levelClass << 6;
    // Example: level 6 gives flg 128; (0x78 * 256 + 128) % 31 is 3, so 28 is added and flg becomes
    // 156, a multiple of 31 with the CMF byte.
    flg += 31 - (cmf * 256 + flg) % 31;
    return bytesPiece({static_cast<unsigned char>(cmf), static_cast<unsigned char>(flg)});
}

} // namespace

bool deflateRowsOnEveryCore(int rows, std::size_t rowBytes, const StreamRow& row,
                            const DeflatePlan& plan, std::vector<DeflatedPiece>& pieces)
try {
    pieces.clear();
    if (rows < 0 || rowBytes == 0)
        return false;
    // A few bands per core, so that one slowed by another program's work
    // does not hold the others up.
    const int bandCount = std::max(1, std::min(korvohdr::parallelThreadCount() * 4, rows / kMinBandRows));
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));
    std::atomic<bool> failed{false};
    korvohdr::parallelForEach(bandCount, [&](int b) {
        if (failed)
            return;
        // Widened to long long so that rows * b cannot overflow; band sizes differ by at most one
        // row. Example: 1000 rows in 32 bands put band 1 at rows [31, 62).
        const int y0 = int((long long)rows * b / bandCount);
        const int y1 = int((long long)rows * (b + 1) / bandCount);
        try {
            if (!deflateBand(y0, y1, b + 1 == bandCount, rowBytes, row, plan, bands[std::size_t(b)]))
                failed = true;
        } catch (...) {
            failed = true;
        }
    });
    if (failed)
        return false;

    uLong adler = bands[0].adler;
    for (std::size_t b = 1; b < bands.size(); ++b)
        adler = adler32_combine(adler, bands[b].adler, z_off_t(bands[b].length));
    pieces.reserve(bands.size() + 2);
    pieces.push_back(zlibHeader(plan.first.level));
    for (Band& band : bands)
        pieces.push_back(std::move(band.piece));
    // The trailer holds the Adler-32 with its most significant byte first, as the zlib format
    // requires.
    pieces.push_back(bytesPiece({static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
                                 static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)}));
    return true;
} catch (const std::bad_alloc&) {
    pieces.clear();
    return false;
}
