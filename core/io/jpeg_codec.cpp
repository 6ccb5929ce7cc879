/*
 * Decodes and encodes JPEG through the TurboJPEG API, straight into and out of Format_RGB32
 * memory. openJpeg is the first step of both decoders: it opens a handle, reads the size the
 * header claims, and sends CMYK and YCCK files back as Unsupported. decodeJpeg then either decodes
 * in one tjDecompress2 call or, when given a rows callback, leaves the pixels to decodeJpegRows.
 * decodeJpegReduced first asks the caller for a scale factor. Handles are owned by a unique_ptr
 * whose deleter destroys them, so each early return releases the decoder or encoder. encodeJpeg
 * chooses between the banded encoder and a single tjCompress2 call by the band count.
 */
#include "core/io/jpeg_codec.h"

#include "core/common/result_memory.h"
#include "core/io/jpeg_bands.h"
#include "core/io/jpeg_row_decoder.h"

#include <QtGui/QColorSpace>

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Deleter of Handle, so that a handle opened by tjInitDecompress or tjInitCompress is destroyed on
// every path out of the function that holds it.
struct HandleCloser
{
    void operator()(void* handle) const
    {
        if (handle)
            tjDestroy(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The handle's last error as text, with the surrounding whitespace dropped; it becomes the
// `reason` of each failure that happens once a handle exists.
QString messageOf(tjhandle handle)
{
    return QString::fromLocal8Bit(tjGetErrorStr2(handle)).trimmed();
}

// The quality encodeJpeg uses when it is given a negative quality.
constexpr int kDefaultQuality = 75;

// Only the memory of a reused picture is taken: its colour profile, density
// and the like described another file.
void forgetAllButPixels(QImage& image)
{
    // A freshly made picture supplies the default dots-per-metre, so the reused picture reports
    // the same density a new one would; it is built once, on the first call.
    static const QImage fresh(1, 1, QImage::Format_RGB32);
    image.setColorSpace(QColorSpace());
    image.setDotsPerMeterX(fresh.dotsPerMeterX());
    image.setDotsPerMeterY(fresh.dotsPerMeterY());
    image.setOffset(QPoint());
    image.setDevicePixelRatio(1.0);
}

// Opens a decoder on `data` and reads the size its header claims; Refused,
// with the reason, when it cannot, Unsupported for CMYK pictures (Qt reads
// them), Decoded when decoding may go on.
JpegDecodeResult openJpeg(const uchar* data, qint64 size, Handle& handle, int& width, int& height,
                          QString& reason)
{
    // No decoder is opened for a size of zero or less, which lets the message below tell an empty
    // file from a decoder that would not start.
    handle.reset(size > 0 ? tjInitDecompress() : nullptr);
    if (!handle) {
        reason = size <= 0 ? QStringLiteral("empty file")
                           : QStringLiteral("cannot start the JPEG decoder");
        return JpegDecodeResult::Refused;
    }
    int subsampling = 0, colorspace = 0;
    // Only the header is read here: width and height are what the file claims, and the callers
    // check them against their limits before any pixels are decoded.
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height,
                            &subsampling, &colorspace) != 0) {
        reason = messageOf(handle.get());
        return JpegDecodeResult::Refused;
    }
    // These colour spaces cannot be decoded to BGRX; Unsupported lets the caller try another
    // decoder on the same bytes.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)
        return JpegDecodeResult::Unsupported;
    return JpegDecodeResult::Decoded;
}

} // namespace

bool looksLikeJpeg(const char* data, qint64 size)
{
    // Checks for the start-of-image marker FF D8 followed by the FF that opens the next marker;
    // fewer than three bytes never match.
    return size >= 3 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 && uchar(data[2]) == 0xFF;
}

JpegDecodeResult decodeJpeg(const uchar* data, qint64 size, qint64 byteLimit, QImage& image,
                            QString& reason, QImage* reuse, const JpegRowsDone* rowsDone)
{
    Handle handle;
    int width = 0, height = 0;
    const JpegDecodeResult opened = openJpeg(data, size, handle, width, height, reason);
    if (opened != JpegDecodeResult::Decoded)
        return opened;
    // Four bytes a pixel, computed in 64 bits so that a large claimed size cannot overflow int:
    // 6000 x 4000 needs 96,000,000 bytes and is refused when byteLimit is smaller.
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 > byteLimit) {
        reason = QStringLiteral("%1 x %2 pixels is more than can be read").arg(width).arg(height);
        return JpegDecodeResult::Refused;
    }
    // The memory is reused only when it can be taken over as it is: the same format and size, not
    // shared with another QImage, and no text keys left over from its last file.
    const bool reusable = reuse && reuse->format() == QImage::Format_RGB32
                          && reuse->width() == width && reuse->height() == height
                          && reuse->isDetached() && reuse->textKeys().isEmpty();
    // The caller's picture is moved from, and its memory now belongs to `decoded`.
    QImage decoded = reusable ? std::move(*reuse) : QImage(width, height, QImage::Format_RGB32);
    if (reusable)
        forgetAllButPixels(decoded);
    if (decoded.isNull()) {
        reason = QStringLiteral("not enough memory for %1 x %2 pixels").arg(width).arg(height);
        return JpegDecodeResult::Refused;
    }
    // Fresh memory is handed out a page at a fault as the decoder first
    // writes it: asked for a few MiB at a call instead (a quarter less kernel
    // time; result_memory.cpp says why not all at once).
    if (!reusable)
        prefaultRows(decoded, 0, height);
    // BGRX is the byte order of Format_RGB32 in memory; libjpeg-turbo sets the
    // unused byte to 0xFF, the opaque alpha the format requires.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "Format_RGB32 is BGRX in memory");
    // With a callback, the scanline decoder writes into the same memory and reports each band; in
    // that case the handle has served only to read the header.
    if (rowsDone) {
        if (!decodeJpegRows(data, size, width, height, decoded.bits(), decoded.bytesPerLine(),
                            *rowsDone, reason))
            return JpegDecodeResult::Refused;
    } else if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), decoded.bits(),
                             width, int(decoded.bytesPerLine()), height, TJPF_BGRX,
                             TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        reason = messageOf(handle.get());
        return JpegDecodeResult::Refused;
    }
    // `image` is set only on success, so every refusal above leaves the caller's image untouched.
    image = decoded;
    return JpegDecodeResult::Decoded;
}

JpegDecodeResult decodeJpegReduced(const uchar* data, qint64 size,
                                   const std::function<int(QSize)>& factorFor, QImage& image,
                                   QSize& fullSize, int& factor, QString& reason)
{
    Handle handle;
    int width = 0, height = 0;
    const JpegDecodeResult opened = openJpeg(data, size, handle, width, height, reason);
    if (opened != JpegDecodeResult::Decoded)
        return opened;
    // factorFor is asked only about a positive size; otherwise the factor is 0, which the check
    // below refuses.
    factor = width > 0 && height > 0 ? factorFor(QSize(width, height)) : 0;
    if (factor != 1 && factor != 2 && factor != 4 && factor != 8) {
        reason = QStringLiteral("cannot decode %1 x %2 pixels at 1/%3").arg(width).arg(height).arg(factor);
        return JpegDecodeResult::Refused;
    }
    const tjscalingfactor scale{1, factor};
    // TJSCALED rounds up: a width of 6001 at 1/8 gives 751 columns.
    const int scaledWidth = TJSCALED(width, scale);
    const int scaledHeight = TJSCALED(height, scale);
    QImage decoded(scaledWidth, scaledHeight, QImage::Format_RGB32);
    if (decoded.isNull()) {
        reason = QStringLiteral("not enough memory for %1 x %2 pixels").arg(scaledWidth).arg(scaledHeight);
        return JpegDecodeResult::Refused;
    }
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), decoded.bits(),
                      scaledWidth, int(decoded.bytesPerLine()), scaledHeight, TJPF_BGRX,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        reason = messageOf(handle.get());
        return JpegDecodeResult::Refused;
    }
    // fullSize is the size stored in the file, before scaling and before any orientation is
    // applied.
    fullSize = QSize(width, height);
    image = decoded;
    return JpegDecodeResult::Decoded;
}

bool encodeJpeg(const QImage& image, int quality, QByteArray& encoded, QString& reason)
{
    const QImage rows = image.format() == QImage::Format_RGB32
                            ? image
                            : image.convertToFormat(QImage::Format_RGB32);
    if (rows.isNull()) {
        reason = QStringLiteral("not enough memory to convert the picture");
        return false;
    }
    // A negative quality means 75, anything above 100 is clamped to 100, and 0 to 100 passes
    // through unchanged.
    const int q = quality < 0 ? kDefaultQuality : std::min(quality, 100);
    // Large pictures go to the banded encoder; when jpegBandCount returns 1, the single call below
    // encodes the picture.
    const int bands = jpegBandCount(rows.width(), rows.height());
    if (bands > 1)
        return encodeJpegInBands(rows, q, bands, encoded, reason);
    Handle handle(tjInitCompress());
    if (!handle) {
        reason = QStringLiteral("cannot start the JPEG encoder");
        return false;
    }
    // Because the buffer starts as null and no flags are passed, tjCompress2 allocates the output
    // itself; it is released with tjFree on both the failing and the succeeding path.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), rows.constBits(), rows.width(), int(rows.bytesPerLine()),
                    rows.height(), TJPF_BGRX, &buffer, &size, TJSAMP_420, q, 0) != 0) {
        reason = messageOf(handle.get());
        tjFree(buffer);
        return false;
    }
    // The bytes are copied into the QByteArray before the TurboJPEG buffer is freed.
    encoded = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    tjFree(buffer);
    return true;
}
