/*
 * Encodes an opaque 8- or 16-bit RGB picture as a deflated TIFF in memory. encodeTiff cuts the
 * rows into strips of about a megabyte. Each worker applies the horizontal predictor to its own
 * strip and deflates it into a Strip, so no strip is written if any fails. libtiff then opens a
 * MemoryFile through the callbacks below, setTags writes the tags, and the finished strips go in
 * order through TIFFWriteRawStrip. Closing writes the directory, and the memory bytes become the
 * result; libtiff's first error is kept in MemoryFile::error for `reason`.
 */
#include "core/io/tiff_encoder.h"

#include "core/common/parallel_rows.h"

#include <QtGui/QColorSpace>

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// About a megabyte of pixels a strip: enough strips to share out over the
// cores, few enough that each deflates as well as the whole would.
constexpr qint64 kStripBytes = qint64(1) << 20;

// libdeflate (what libtiff itself uses for whole strips) at its fastest
// level, or at its usual one: on a merged photograph about 15 % smaller at
// several times the time (its top levels took fifty times as long).
int levelFor(KorvoHDRImageWriteOptions::Compression compression)
{
    return compression == KorvoHDRImageWriteOptions::Fast ? 1 : 6;
}

struct Strip
{
    // Owns the zlib stream of one strip; `size` is its length in bytes, and 0 means deflating
    // failed.
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
};

// One strip as a zlib stream; false when memory runs out.
bool deflateStrip(const unsigned char* rows, size_t length, int level, Strip& strip)
{
    // Each strip allocates its own compressor, so workers running at once never share one.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!compressor)
        return false;
    // The bound is the worst-case output size, so compressing cannot run out of room; a size of 0
    // can only come from the allocation failing.
    const size_t bound = libdeflate_zlib_compress_bound(compressor, length);
    strip.data.reset(new (std::nothrow) unsigned char[bound]);
    strip.size = strip.data ? libdeflate_zlib_compress(compressor, rows, length, strip.data.get(), bound) : 0;
    libdeflate_free_compressor(compressor);
    return strip.size > 0;
}

// The file being written, in memory: libtiff writes, seeks back to patch
// offsets, and may read what it wrote.
struct MemoryFile
{
    QByteArray data;
    qint64 position = 0;
    QString error;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryFile& file = *static_cast<MemoryFile*>(handle);
    // A read at or past the end, which a seek may cause, copies nothing and returns 0.
    const qint64 available = std::max<qint64>(0, file.data.size() - file.position);
    const qint64 count = std::min<qint64>(size, available);
    std::memcpy(buffer, file.data.constData() + file.position, size_t(count));
    file.position += count;
    return tmsize_t(count);
}

tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t size)
{
    MemoryFile& file = *static_cast<MemoryFile*>(handle);
    // A write past the end grows the data to reach it. With capacity 1000 and a write ending at
    // 1100, it reserves max(1100, 1500) = 1500.
    const qint64 end = file.position + size;
    if (end > file.data.size()) {
        // Grows by half again, so that many small writes stay linear.
        if (end > file.data.capacity())
            file.data.reserve(qsizetype(std::max<qint64>(end, file.data.capacity() * 3 / 2)));
        file.data.resize(qsizetype(end));
    }
    std::memcpy(file.data.data() + file.position, buffer, size_t(size));
    file.position = end;
    return size;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    MemoryFile& file = *static_cast<MemoryFile*>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = file.position;
    else if (whence == SEEK_END)
        base = file.data.size();
    // The position is not clamped, so it may pass the end; a later write then grows the data up to
    // it.
    file.position = base + qint64(offset);
    return toff_t(file.position);
}

int closeMemory(thandle_t) { return 0; }

toff_t sizeOfMemory(thandle_t handle)
{
    return toff_t(static_cast<MemoryFile*>(handle)->data.size());
}

// Reporting no mapping makes libtiff read through readMemory.
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

// libtiff's complaints go to the file being written, not to stderr.
int keepError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    // Longer messages are cut to 511 characters, and only the first error is kept.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    MemoryFile& file = *static_cast<MemoryFile*>(user);
    if (file.error.isEmpty())
        file.error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(module ? module : "libtiff"),
                                                  QString::fromLocal8Bit(text));
    return 1;
}

// Warnings are discarded.
int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The stored samples of rows [y0, y1) (RGB, native byte order) with the
// horizontal predictor applied: each sample less the one a pixel to its left.
void predictedRows(const QImage& image, bool sixteen, int y0, int y1, unsigned char* out)
{
    // The `left` values restart at zero on each row, since the predictor works per row. For 8
    // bits, a red of 5 after 10 stores uchar(5 - 10) = 251. A reader undoes this with sums modulo
    // 256 or 65536.
    const int w = image.width();
    for (int y = y0; y < y1; ++y) {
        if (!sixteen) {
            // An RGB32 word holds red, green and blue in bits 23..16, 15..8 and 7..0; the top byte
            // is dropped.
            const quint32* in = reinterpret_cast<const quint32*>(image.constScanLine(y));
            uchar left[3] = {0, 0, 0};
            for (int x = 0; x < w; ++x, out += 3) {
                const uchar rgb[3] = {uchar(in[x] >> 16), uchar(in[x] >> 8), uchar(in[x])};
                for (int c = 0; c < 3; ++c) {
                    out[c] = uchar(rgb[c] - left[c]);
                    left[c] = rgb[c];
                }
            }
        } else {
            // RGBX64 has four 16-bit words a pixel while the strip takes three, so `in` steps 4
            // and `samples` steps 3.
            const quint16* in = reinterpret_cast<const quint16*>(image.constScanLine(y));
            quint16* samples = reinterpret_cast<quint16*>(out);
            quint16 left[3] = {0, 0, 0};
            for (int x = 0; x < w; ++x, in += 4, samples += 3) {
                for (int c = 0; c < 3; ++c) {
                    samples[c] = quint16(in[c] - left[c]);
                    left[c] = in[c];
                }
            }
            out = reinterpret_cast<unsigned char*>(samples);
        }
    }
}

class TiffHandle
{
public:
    explicit TiffHandle(MemoryFile& file)
    {
        // If the options or the open fail, m_tiff stays null, and the caller must check get()
        // before using it.
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &file);
        TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, &file);
        m_tiff = TIFFClientOpenExt("memory", "w", &file, readMemory, writeMemory, seekMemory,
                                   closeMemory, sizeOfMemory, mapNothing, unmapNothing, options);
        TIFFOpenOptionsFree(options);
    }
    ~TiffHandle()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    TIFF* get() const { return m_tiff; }
    // Writes what is left and closes; false when that fails.
    bool close()
    {
        // Flushing writes the directory. close() needs a non-null handle; it nulls m_tiff, so the
        // destructor does not close twice.
        const bool flushed = TIFFFlush(m_tiff) == 1;
        TIFFClose(m_tiff);
        m_tiff = nullptr;
        return flushed;
    }

private:
    TIFF* m_tiff = nullptr;
};

bool setTags(TIFF* tiff, const QImage& image, bool sixteen, int rowsPerStrip)
{
    // The tags must be set before any strip is written. They describe 3 interleaved samples with
    // deflate and the horizontal predictor, matching what predictedRows and deflateStrip produce.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()))
              && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height()))
              && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(sixteen ? 16 : 8))
              && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3))
              && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB))
              && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
              && TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE))
              && TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL))
              && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
    if (ok && sixteen)
        ok = TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_UINT));
    // Dots per metre times 0.0254 gives dots per inch: 3780 becomes 96.012.
    if (ok && image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0)
        ok = TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH))
             && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(image.dotsPerMeterX() * 0.0254))
             && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(image.dotsPerMeterY() * 0.0254));
    if (ok && image.colorSpace().isValid()) {
        const QByteArray profile = image.colorSpace().iccProfile();
        // An empty profile writes no ICC tag.
        if (!profile.isEmpty())
            ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.constData());
    }
    return ok;
}

} // namespace

bool encodesAsTiff(const QImage& image)
{
    // Only these two opaque formats can be read by predictedRows as it stands.
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_RGBX64;
}

bool encodeTiff(const QImage& image, KorvoHDRImageWriteOptions::Compression compression,
                QByteArray& encoded, QString& reason)
try {
    const bool sixteen = image.format() == QImage::Format_RGBX64;
    // At width 6000 and 8 bits, a row is 18000 bytes, giving 1048576 / 18000 = 58 rows a strip and
    // 69 strips for 4000 rows. A row wider than a megabyte still gets one row a strip.
    const qint64 rowBytes = qint64(image.width()) * (sixteen ? 6 : 3);
    const int rowsPerStrip = int(std::clamp<qint64>(kStripBytes / rowBytes, 1, image.height()));
    const int strips = (image.height() + rowsPerStrip - 1) / rowsPerStrip;
    const int level = levelFor(compression);

    std::vector<Strip> pieces(static_cast<size_t>(strips));
    std::atomic<bool> failed{false};
    // Each worker writes only its own pieces[s]. Once `failed` is set, the strips that have not
    // started skip their work.
    korvohdr::parallelForEach(strips, [&](int s) {
        const int y0 = s * rowsPerStrip;
        const int y1 = std::min(image.height(), y0 + rowsPerStrip);
        const size_t length = size_t(rowBytes) * size_t(y1 - y0);
        std::unique_ptr<unsigned char[]> rows(new (std::nothrow) unsigned char[length]);
        // The unpredicted buffer is freed when the lambda returns, so each worker holds at most
        // one.
        if (failed || !rows) {
            failed = true;
            return;
        }
        predictedRows(image, sixteen, y0, y1, rows.get());
        if (!deflateStrip(rows.get(), length, level, pieces[size_t(s)]))
            failed = true;
    });
    if (failed) {
        reason = QStringLiteral("not enough memory");
        return false;
    }

    MemoryFile file;
    qint64 total = 0;
    for (const Strip& piece : pieces)
        total += qint64(piece.size);
    // The extra 64 KiB leaves room for the header, tags and profile, so the strips usually need no
    // regrowth.
    file.data.reserve(qsizetype(total + 64 * 1024));
    TiffHandle tiff(file);
    bool ok = tiff.get() && setTags(tiff.get(), image, sixteen, rowsPerStrip);
    for (int s = 0; ok && s < strips; ++s) {
        Strip& piece = pieces[size_t(s)];
        // Each strip is freed right after libtiff copies it into the file, which keeps peak memory
        // near one copy of the data.
        ok = TIFFWriteRawStrip(tiff.get(), uint32_t(s), piece.data.get(), tmsize_t(piece.size)) >= 0;
        piece.data.reset();
    }
    // The close runs only if every earlier step succeeded, and a failed flush is reported too.
    ok = ok && tiff.close();
    if (!ok) {
        reason = file.error.isEmpty() ? QStringLiteral("libtiff cannot write the picture") : file.error;
        return false;
    }
    encoded = file.data;
    return true;
} catch (const std::bad_alloc&) {
    reason = QStringLiteral("not enough memory");
    return false;
}
