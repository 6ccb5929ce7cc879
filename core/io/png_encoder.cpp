#include "core/io/png_encoder.h"

#include "core/common/parallel_rows.h"
#include "core/common/pixel_words.h"
#include "core/io/band_deflate.h"

#include <QtGui/QColorSpace>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr unsigned char kPaeth = 4;

// Paeth predicts a photograph's pixels best of the filters (choosing per row
// gained nothing on merged photographs), and what it leaves is noise that
// zlib's matching makes larger and slower: Huffman coding alone gives the
// smallest file fastest. Runs and matching still win by far on flat or drawn
// content, which Huffman coding alone cannot bring below an eighth: bands it
// leaves that small are tried with them too. Small tries them on every band.
DeflatePlan planFor(KorvoHDRImageWriteOptions::Compression compression)
{
    const DeflatePlan fast{{1, Z_HUFFMAN_ONLY}, {{1, Z_RLE}, {6, Z_DEFAULT_STRATEGY}}, 1.0 / 6.0};
    if (compression == KorvoHDRImageWriteOptions::Fast)
        return fast;
    DeflatePlan small = fast;
    small.alsoTryBelow = 2.0; // every band
    return small;
}

struct Layout
{
    int channels;     // 3: RGB, 4: RGBA
    int bytesPerSample;
    int pixelBytes() const { return channels * bytesPerSample; }
};

// The rows Qt's writer would store: RGB for opaque formats, RGBA for the
// others, unpremultiplied; 16-bit samples big-endian.
void storedRow(const QImage& image, const Layout& layout, int y, unsigned char* out)
{
    const int w = image.width();
    if (layout.bytesPerSample == 1) {
        const quint32* in = reinterpret_cast<const quint32*>(image.constScanLine(y));
        if (layout.channels == 3) {
            for (int x = 0; x < w; ++x, out += 3) {
                out[0] = uchar(in[x] >> 16);
                out[1] = uchar(in[x] >> 8);
                out[2] = uchar(in[x]);
            }
        } else {
            for (int x = 0; x < w; ++x, out += 4) {
                out[0] = uchar(in[x] >> 16);
                out[1] = uchar(in[x] >> 8);
                out[2] = uchar(in[x]);
                out[3] = uchar(in[x] >> 24);
            }
        }
        return;
    }
    const quint16* in = reinterpret_cast<const quint16*>(image.constScanLine(y));
    const int channels = layout.channels;
    for (int x = 0; x < w; ++x, in += 4) {
        for (int c = 0; c < channels; ++c, out += 2) {
            out[0] = uchar(in[c] >> 8);
            out[1] = uchar(in[c]);
        }
    }
}

inline unsigned char paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uchar(a);
    return uchar(pb <= pc ? b : c);
}

// The Paeth filter of a row; `previous` is null for the first row, whose
// row above counts as zeros (Paeth then predicts from the left alone).
void paethRow(const unsigned char* row, const unsigned char* previous, int length, int bpp,
              unsigned char* out)
{
    if (!previous) {
        for (int i = 0; i < bpp; ++i)
            out[i] = row[i];
        for (int i = bpp; i < length; ++i)
            out[i] = uchar(row[i] - row[i - bpp]);
        return;
    }
    for (int i = 0; i < bpp; ++i)
        out[i] = uchar(row[i] - previous[i]);
    for (int i = bpp; i < length; ++i)
        out[i] = uchar(row[i] - paeth(row[i - bpp], previous[i], previous[i - bpp]));
}

// Row y of the zlib data: its filter byte and the filtered row.
void pngStreamRow(const QImage& image, const Layout& layout, int y, unsigned char* out)
{
    const int length = image.width() * layout.pixelBytes();
    thread_local std::vector<unsigned char> current, previous;
    current.resize(size_t(length));
    previous.resize(size_t(length));
    storedRow(image, layout, y, current.data());
    if (y > 0)
        storedRow(image, layout, y - 1, previous.data());
    out[0] = kPaeth;
    paethRow(current.data(), y > 0 ? previous.data() : nullptr, length, layout.pixelBytes(), out + 1);
}

void putBigEndian(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& out, const char type[4], const QByteArray& data)
{
    putBigEndian(out, quint32(data.size()));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    putBigEndian(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start),
                                    uInt(out.size() - start))));
}

// A PNG keyword: 1 to 79 printable Latin-1 characters, single spaces inside.
QByteArray profileName(const QColorSpace& space)
{
    QByteArray name;
    for (const QChar c : space.description().simplified()) {
        const ushort u = c.unicode();
        if ((u >= 0x20 && u <= 0x7e) || (u >= 0xa1 && u <= 0xff))
            name.append(char(u));
    }
    name = name.simplified().left(79).trimmed();
    return name.isEmpty() ? QByteArrayLiteral("ICC profile") : name;
}

QByteArray iccpChunkData(const QColorSpace& space)
{
    const QByteArray profile = space.iccProfile();
    if (profile.isEmpty())
        return QByteArray();
    uLongf length = compressBound(uLong(profile.size()));
    QByteArray packed(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                  reinterpret_cast<const Bytef*>(profile.constData()), uLong(profile.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return QByteArray();
    packed.truncate(qsizetype(length));
    return profileName(space) + QByteArray(2, '\0') + packed;
}

QByteArray headerChunks(const QImage& image, const Layout& layout)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    putBigEndian(ihdr, quint32(image.width()));
    putBigEndian(ihdr, quint32(image.height()));
    ihdr.append(char(layout.bytesPerSample * 8));
    ihdr.append(char(layout.channels == 3 ? 2 : 6)); // truecolour, with alpha
    ihdr.append(3, '\0');                             // deflate, adaptive filtering, no interlace
    appendChunk(out, "IHDR", ihdr);
    if (image.colorSpace().isValid()) {
        const QByteArray iccp = iccpChunkData(image.colorSpace());
        if (!iccp.isEmpty())
            appendChunk(out, "iCCP", iccp);
    }
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        QByteArray phys;
        putBigEndian(phys, quint32(image.dotsPerMeterX()));
        putBigEndian(phys, quint32(image.dotsPerMeterY()));
        phys.append(char(1)); // per metre
        appendChunk(out, "pHYs", phys);
    }
    return out;
}

// The zlib stream in IDAT chunks of at most this many bytes.
constexpr qint64 kIdatBytes = qint64(1) << 20;

bool appendImageData(QByteArray& out, const std::vector<DeflatedPiece>& pieces)
{
    qint64 total = 0;
    for (const DeflatedPiece& piece : pieces)
        total += qint64(piece.size);
    const qint64 chunks = (total + kIdatBytes - 1) / kIdatBytes;
    const qint64 start = out.size();
    const qint64 size = start + total + chunks * 12 + 12;
    if (size > qint64(std::numeric_limits<qsizetype>::max()) / 2)
        return false;
    out.resize(qsizetype(size));
    unsigned char* base = reinterpret_cast<unsigned char*>(out.data());
    auto putWord = [](unsigned char* at, quint32 v) {
        at[0] = uchar(v >> 24);
        at[1] = uchar(v >> 16);
        at[2] = uchar(v >> 8);
        at[3] = uchar(v);
    };
    // The stream's bytes laid out behind their chunk headers ...
    size_t piece = 0, offset = 0;
    for (qint64 c = 0; c < chunks; ++c) {
        unsigned char* chunk = base + start + c * (kIdatBytes + 12);
        const qint64 length = std::min(kIdatBytes, total - c * kIdatBytes);
        putWord(chunk, quint32(length));
        std::memcpy(chunk + 4, "IDAT", 4);
        for (qint64 filled = 0; filled < length;) {
            const qint64 take = std::min<qint64>(length - filled, qint64(pieces[piece].size - offset));
            std::memcpy(chunk + 8 + filled, pieces[piece].data.get() + offset, size_t(take));
            filled += take;
            offset += size_t(take);
            if (offset == pieces[piece].size) {
                ++piece;
                offset = 0;
            }
        }
    }
    // ... and their checksums on every core.
    korvohdr::parallelForRows(int(chunks), [&](int c0, int c1) {
        for (int c = c0; c < c1; ++c) {
            unsigned char* chunk = base + start + qint64(c) * (kIdatBytes + 12);
            const qint64 length = std::min(kIdatBytes, total - qint64(c) * kIdatBytes);
            putWord(chunk + 8 + length, quint32(crc32(0, chunk + 4, uInt(length + 4))));
        }
    }, 1);
    unsigned char* end = base + start + total + chunks * 12;
    putWord(end, 0);
    std::memcpy(end + 4, "IEND", 4);
    putWord(end + 8, quint32(crc32(0, end + 4, 4)));
    return true;
}

} // namespace

bool encodesAsPng(const QImage& image)
{
    return isWordOrRgba64Format(image.format()) && image.textKeys().isEmpty();
}

bool encodePng(const QImage& picture, KorvoHDRImageWriteOptions::Compression compression,
               QByteArray& encoded, QString& reason)
try {
    // PNG stores unpremultiplied samples, as Qt's writer converts them.
    QImage image = picture;
    if (image.format() == QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32);
    else if (image.format() == QImage::Format_RGBA64_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGBA64);
    if (image.isNull()) {
        reason = QStringLiteral("not enough memory");
        return false;
    }
    const bool sixteen = image.format() == QImage::Format_RGBX64 || image.format() == QImage::Format_RGBA64;
    const Layout layout{image.hasAlphaChannel() ? 4 : 3, sixteen ? 2 : 1};
    const DeflatePlan plan = planFor(compression);
    const size_t rowBytes = size_t(image.width()) * size_t(layout.pixelBytes()) + 1;
    std::vector<DeflatedPiece> pieces;
    const StreamRow row = [&](int y, unsigned char* out) {
        pngStreamRow(image, layout, y, out);
    };
    QByteArray out = headerChunks(image, layout);
    if (!deflateRowsOnEveryCore(image.height(), rowBytes, row, plan, pieces)
        || !appendImageData(out, pieces)) {
        reason = QStringLiteral("not enough memory");
        return false;
    }
    encoded = out;
    return true;
} catch (const std::bad_alloc&) {
    reason = QStringLiteral("not enough memory");
    return false;
}
