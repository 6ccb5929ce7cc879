/*
 * Encodes a large RGB32 picture as one baseline JPEG on several cores. Each band of rows is
 * compressed by its own libjpeg-turbo encoder into a complete JPEG. encodeJpegInBands then keeps
 * the first band's headers, sets the full height in its frame header, adds a restart interval as
 * long as one band's MCUs, and appends every later band's entropy-coded data behind a restart
 * marker. A decoder resets its prediction at each restart, just as each band's encoder started
 * fresh, so the joined scan decodes as one picture. jpegBandCount gives the band count the encoder
 * expects.
 */
#include "core/io/jpeg_bands.h"

#include "core/common/parallel_rows.h"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr int kMcuRows = 16;            // pixel rows of an MCU at 4:2:0
constexpr int kBandMcuRows = 32;        // 512 pixel rows a band
constexpr qint64 kMinPixels = 1 << 20;  // below, one encoder is quick enough
constexpr int kMaxRestartInterval = 65535;

// Owns one band's output; copying is deleted so that tjFree frees the buffer exactly once.
struct EncodedBand
{
    unsigned char* data = nullptr; // from libjpeg-turbo, freed with tjFree
    unsigned long size = 0;
    QString error;
    EncodedBand() = default;
    EncodedBand(const EncodedBand&) = delete;
    EncodedBand& operator=(const EncodedBand&) = delete;
    ~EncodedBand() { tjFree(data); }
};

// Where a band's file holds its frame header and its scan.
struct BandLayout
{
    qsizetype frameHeader = -1; // the SOF marker
    qsizetype scanHeader = -1;  // the SOS marker
    qsizetype scanData = -1;    // the entropy-coded data after the SOS segment
    qsizetype scanEnd = -1;     // the EOI marker that ends it
};

quint16 bigEndian16(const unsigned char* p) { return quint16((p[0] << 8) | p[1]); }

// Finds the segments of a baseline JPEG as libjpeg-turbo writes it: SOI, the
// marker segments, one SOS, the entropy-coded data, EOI.
bool layoutOf(const unsigned char* data, unsigned long size, BandLayout& layout)
{
    // The file must start with SOI and end with EOI. The walk stops at the first SOS and takes
    // everything up to the final EOI as entropy-coded data.
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[size - 2] != 0xFF
        || data[size - 1] != 0xD9)
        return false;
    unsigned long at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false;
        const unsigned char marker = data[at + 1];
        const unsigned long length = bigEndian16(data + at + 2);
        if (length < 2 || at + 2 + length > size)
            return false;
        // Only a baseline frame header (SOF0) counts; a file without one is refused.
        if (marker == 0xC0)
            layout.frameHeader = qsizetype(at);
        if (marker == 0xDA) {
            layout.scanHeader = qsizetype(at);
            layout.scanData = qsizetype(at + 2 + length);
            layout.scanEnd = qsizetype(size - 2);
            return layout.frameHeader >= 0 && layout.scanData <= layout.scanEnd;
        }
        at += 2 + length;
    }
    return false;
}

int mcusPerRow(int width) { return (width + kMcuRows - 1) / kMcuRows; }

// A band's MCU count becomes the restart interval, a 16-bit field, so a band has at most 65535
// MCUs and at most 32 MCU rows. Example: width 6000 has 375 MCUs a row, and 65535 / 375 = 174 is
// clamped to 32 rows (512 pixels). Width 65535 has 4096 MCUs a row and gets 15 MCU rows.
int bandMcuRows(int width)
{
    return std::clamp(kMaxRestartInterval / std::max(1, mcusPerRow(width)), 1, kBandMcuRows);
}

} // namespace

int jpegBandCount(int width, int rows)
{
    // Beyond 65535 pixels a side JPEG has no room; the one encoder says so.
    if (width <= 0 || rows <= 0 || width > 65535 || rows > 65535 || qint64(width) * rows < kMinPixels)
        return 1;
    // Example: 6000 x 4000 pixels give 512-row bands and ceil(4000 / 512) = 8 bands.
    const int bandRows = bandMcuRows(width) * kMcuRows;
    return (rows + bandRows - 1) / bandRows;
}

bool encodeJpegInBands(const QImage& rows, int quality, int bands, QByteArray& encoded,
                       QString& reason)
{
    const int width = rows.width();
    const int height = rows.height();
    const int bandRows = bandMcuRows(width) * kMcuRows;
    // The count must be the one jpegBandCount gives: every band but the last full, and the last
    // non-empty. Full bands are whole MCU rows, so only the last band's bottom is padded, and the
    // frame height crops that padding.
    if (rows.format() != QImage::Format_RGB32 || bands < 2 || (bands - 1) * bandRows >= height
        || bands * bandRows < height) {
        reason = QStringLiteral("cannot cut the picture into %1 bands").arg(bands);
        return false;
    }
    std::vector<EncodedBand> pieces(static_cast<size_t>(bands));
    std::atomic<bool> failed{false};
    korvohdr::parallelForEach(bands, [&](int b) {
        EncodedBand& piece = pieces[size_t(b)];
        // After a failure, the remaining bands are not started.
        tjhandle handle = failed ? nullptr : tjInitCompress();
        if (!handle) {
            failed = true;
            return;
        }
        const int y0 = b * bandRows;
        const int count = std::min(bandRows, height - y0);
        // Every band uses the same quality and 4:2:0 sampling, since only the first band's tables
        // are kept for all the data.
        if (tjCompress2(handle, rows.constScanLine(y0), width, int(rows.bytesPerLine()), count,
                        TJPF_BGRX, &piece.data, &piece.size, TJSAMP_420, quality, 0) != 0) {
            piece.error = QString::fromLocal8Bit(tjGetErrorStr2(handle)).trimmed();
            failed = true;
        }
        tjDestroy(handle);
    });
    if (failed) {
        reason = QStringLiteral("cannot encode the picture");
        for (const EncodedBand& piece : pieces) {
            if (!piece.error.isEmpty()) {
                reason = piece.error;
                break;
            }
        }
        return false;
    }

    std::vector<BandLayout> layouts(static_cast<size_t>(bands));
    qsizetype total = 6 + 2; // the restart interval's segment, the end marker
    for (int b = 0; b < bands; ++b) {
        if (!layoutOf(pieces[size_t(b)].data, pieces[size_t(b)].size, layouts[size_t(b)])) {
            reason = QStringLiteral("the JPEG encoder wrote an unexpected layout");
            return false;
        }
        const BandLayout& l = layouts[size_t(b)];
        // Band 0 keeps everything before its EOI; each later band adds its scan data plus the
        // 2-byte restart marker before it.
        total += (b == 0 ? l.scanEnd : l.scanEnd - l.scanData + 2);
    }

    // Example: width 6000 gives 32 * 375 = 12000 MCUs between restarts, exactly one full band.
    const quint16 interval = quint16(bandMcuRows(width) * mcusPerRow(width));
    encoded.resize(total);
    unsigned char* out = reinterpret_cast<unsigned char*>(encoded.data());
    const auto append = [&out](const void* data, size_t length) {
        std::memcpy(out, data, length);
        out += length;
    };
    const BandLayout& first = layouts[0];
    const unsigned char* head = pieces[0].data;
    append(head, size_t(first.scanHeader));
    // The frame header says the whole height (SOF: marker, length, precision, height).
    unsigned char* frameHeight = reinterpret_cast<unsigned char*>(encoded.data()) + first.frameHeader + 5;
    frameHeight[0] = uchar(height >> 8);
    frameHeight[1] = uchar(height);
    const unsigned char restartInterval[6] = {0xFF, 0xDD, 0x00, 0x04, uchar(interval >> 8), uchar(interval)};
    append(restartInterval, sizeof restartInterval);
    append(head + first.scanHeader, size_t(first.scanEnd - first.scanHeader));
    for (int b = 1; b < bands; ++b) {
        const BandLayout& l = layouts[size_t(b)];
        // Restart markers count 0 to 7 and start over: band 1 sits behind RST0, band 8 behind
        // RST7, band 9 behind RST0 again.
        const unsigned char restart[2] = {0xFF, uchar(0xD0 + ((b - 1) & 7))};
        append(restart, sizeof restart);
        append(pieces[size_t(b)].data + l.scanData, size_t(l.scanEnd - l.scanData));
    }
    const unsigned char end[2] = {0xFF, 0xD9};
    append(end, sizeof end);
    return true;
}
