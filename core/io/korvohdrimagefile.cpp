/*
 * Reads exposures into QImage and writes results, choosing a decoder by the file's first bytes:
 * JPEG goes through the libjpeg-turbo path, camera raw files are developed, and everything else
 * goes to QImageReader. JPEG decoding can reuse an earlier picture's memory. When a grey image is
 * asked for, it feeds each decoded band to a DecodingAlignment, so the alignment's preparation is
 * done during the decode, with preparation from the whole picture as the fallback. Orientation and
 * colour profile are taken from Exiv2 after the pixels are decoded. Writing checks format and
 * depth, converts the pixels to that depth, encodes in memory, embeds metadata, checks the target
 * again and commits through QSaveFile.
 */
#include "KorvoHDRImageFile.h"

#include "core/align/prepared_pyramids.h"
#include "core/common/mtb_search.h"
#include "core/engine/decoding_alignment.h"
#include "core/io/aligned_reading.h"
#include "core/io/exiv2_support.h"
#include "core/io/icc_segments.h"
#include "core/io/jpeg_codec.h"
#include "core/io/metadata_copy.h"
#include "core/io/output_target.h"
#include "core/io/picture_orientation.h"
#include "core/io/png_encoder.h"
#include "core/io/reduced_picture.h"
#include "core/io/tiff_encoder.h"
#include "core/raw/raw_develop.h"
#include "core/raw/raw_frame.h"

#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QColorSpace>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <exception>
#include <utility>

namespace {

// Qt refuses to decode pictures above 128 MB by default; a 100-megapixel
// exposure decodes to 400 MB of 32-bit pixels.
constexpr int kReadLimitMegabytes = 1024;
// The same 1024 MiB limit that is given to QImageReader, expressed in bytes for decodeJpeg's
// byteLimit.
constexpr qint64 kReadLimitBytes = qint64(kReadLimitMegabytes) * 1024 * 1024;

QByteArray formatOf(const QString& path)
{
    // The lower-cased suffix serves as the format: "Photo.TIFF" gives "tiff", and a path with no
    // suffix gives an empty format.
    return QFileInfo(path).suffix().toLower().toLatin1();
}

bool isJpegFormat(const QByteArray& format)
{
    return format == "jpg" || format == "jpeg";
}

bool isSixteenBit(QImage::Format format)
{
    // The 16-bit-per-channel formats; 16-bit grey is included so that it is converted to RGB at
    // depth 16.
    return format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64
           || format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_Grayscale16;
}

// At 16 bits the merge reads RGBX64 or RGBA64 rows; 8-bit pictures stay as
// their reader gave them, so that an 8-bit merge sees exactly what it always did.
QImage atDepth(const QImage& image, int depth)
{
    // Converts only a 16-bit picture at depth 16 that is not already RGBX64 or RGBA64:
    // RGBA64_Premultiplied becomes RGBA64 and Grayscale16 becomes RGBX64.
    if (depth != 16 || !isSixteenBit(image.format()) || image.format() == QImage::Format_RGBX64
        || image.format() == QImage::Format_RGBA64)
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA64
                                                         : QImage::Format_RGBX64);
}

// The allocation limit is raised in the initializer of a function-local static, which C++ runs
// once even when several threads reach it together.
bool readWithQt(QIODevice* device, const QString& name, int depth, QImage& image, QString& error)
{
    // Once for the process: the limit is global, and exposures are read side by side.
    static const bool limitRaised = (QImageReader::setAllocationLimit(kReadLimitMegabytes), true);
    Q_UNUSED(limitRaised);
    QImageReader reader(device);
    // Qt applies the file's own orientation, so pictures read here come out upright, like those
    // from the JPEG path.
    reader.setAutoTransform(true);
    QImage decoded;
    if (!reader.read(&decoded)) {
        error = QStringLiteral("%1: cannot read the picture (%2)").arg(name, reader.errorString());
        return false;
    }
    image = atDepth(decoded, depth);
    return true;
}

// Orientation 1 (rows as stored) and no profile: what a file without readable metadata gets.
struct JpegMetadata
{
    int orientation = 1;
    QByteArray iccProfile;
};

// What the decoder needs from the EXIF and APP2 segments. Metadata Exiv2
// cannot parse leaves the pixels readable: they are then taken as stored.
JpegMetadata jpegMetadataOf(const QByteArray& data)
{
    JpegMetadata metadata;
    QString ignored;
    std::unique_ptr<Exiv2::Image> image = openExiv2Data(data, ignored);
    if (!image)
        return metadata;
    QByteArray withoutProfile;
    try {
        try {
            image->readMetadata();
        } catch (const std::exception&) {
            // A broken colour profile must not cost the orientation.
            withoutProfile = jpegWithoutIccProfile(data);
            // When jpegWithoutIccProfile gives no bytes, or Exiv2 cannot open them, the defaults
            // are returned.
            image = withoutProfile.isEmpty() ? nullptr : openExiv2Data(withoutProfile, ignored);
            if (!image)
                return metadata;
            image->readMetadata();
        }
        const Exiv2::ExifData& exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        // An entry with no values leaves the orientation at 1.
        if (it != exif.end() && it->count() > 0)
            metadata.orientation = int(it->toLong(0));
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* profile = image->iccProfile();
            metadata.iccProfile = QByteArray(reinterpret_cast<const char*>(profile->pData_),
                                             qsizetype(profile->size_));
        }
    } catch (const std::exception&) {
    } catch (...) {
    }
    // Also reached when reading the tags threw: whatever was filled in before the failure is kept,
    // and the pixels are returned either way.
    return metadata;
}

// What KorvoHDRMerge::prepareAlignment() does, on a picture read whole;
// the grey image it was made from, or null.
QImage prepareFromWholePicture(const QImage& image)
{
    // Only 32-bit RGB pictures are prepared; 16-bit, grey and other formats give a null image,
    // which leaves the alignment to the merge.
    if (image.isNull()
        || (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32))
        return QImage();
    try {
        return preparePyramid(image, alignmentLevels(image.width(), image.height()));
    } catch (...) {
        return QImage(); // out of memory: the merge aligns on its own
    }
}

// With `alignedGrey`, the alignment's work on the picture is done while it
// is read (see aligned_reading.h) and its grey image put there.
bool readJpeg(const QByteArray& data, const QString& name, int depth, QImage& image, QString& error,
              QImage* reuse = nullptr, QImage* alignedGrey = nullptr, QImage* blockMeans = nullptr)
{
    QImage decoded;
    QString reason;
    DecodingAlignment aligning;
    bool aligningRows = false;
    // The decoder must not be left by an exception: out of memory, the
    // alignment is prepared from the whole picture, or by the merge.
    const JpegRowsDone rowsDone = [&](const JpegRows& rows) {
        try {
            // The first band starts the alignment with the full size, asking for block means only
            // when the caller wants them; start() may decline, and then no rows are added.
            if (rows.y0 == 0)
                aligningRows = aligning.start(rows.width, rows.height, blockMeans != nullptr);
            if (aligningRows)
                aligning.addRows(rows.first, rows.stride, rows.y0, rows.y1);
        } catch (...) {
            // A failure stops only the band work: the decode continues, and the grey image is made
            // afterwards from the whole picture.
            aligningRows = false;
        }
    };
    // The callback is passed only when a grey image is asked for, so plain reads decode in one
    // call.
    switch (decodeJpeg(reinterpret_cast<const uchar*>(data.constData()), data.size(),
                       kReadLimitBytes, decoded, reason, reuse, alignedGrey ? &rowsDone : nullptr)) {
    case JpegDecodeResult::Refused:
        error = QStringLiteral("%1: damaged or unreadable JPEG (%2)").arg(name, reason);
        return false;
    // CMYK files are read by Qt from the same bytes, and their grey image comes from the whole
    // picture.
    case JpegDecodeResult::Unsupported: {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        if (!readWithQt(&buffer, name, depth, image, error))
            return false;
        if (alignedGrey)
            *alignedGrey = prepareFromWholePicture(image);
        return true;
    }
    case JpegDecodeResult::Decoded:
        break;
    }
    // Metadata is parsed only after a successful decode.
    const JpegMetadata metadata = jpegMetadataOf(data);
    const uchar* stored = decoded.constBits();
    decoded = orientedUpright(decoded, metadata.orientation);
    // A different address means orientedUpright made new pixels, which the band work never saw.
    const bool turned = decoded.constBits() != stored;
    if (!metadata.iccProfile.isEmpty()) {
        // A profile Qt cannot parse is ignored, and the picture then carries no colour space.
        const QColorSpace space = QColorSpace::fromIccProfile(metadata.iccProfile);
        if (space.isValid())
            decoded.setColorSpace(space);
    }
    image = decoded;
    if (alignedGrey) {
        // Rows turned upright are not the rows the decoder wrote.
        try {
            *alignedGrey = aligningRows && !turned ? aligning.finish(image) : QImage();
        } catch (...) {
            *alignedGrey = QImage();
        }
        // Block means come only from the band alignment, never from the whole-picture fallback.
        if (blockMeans && !alignedGrey->isNull())
            *blockMeans = aligning.blockMeans();
        // Whenever the bands gave no grey image (declined, failed or turned), the whole picture is
        // used instead, and that can itself still give null.
        if (alignedGrey->isNull())
            *alignedGrey = prepareFromWholePicture(image);
    }
    return true;
}

bool validDepth(int depth, const QString& name, QString& error)
{
    // Depths of 8 and 16 only; any other value fails, with the name in the message.
    if (depth == 8 || depth == 16)
        return true;
    error = QStringLiteral("%1: %2 bits per channel is neither 8 nor 16").arg(name).arg(depth);
    return false;
}

QString nameOr(const QString& name)
{
    // Data read from memory may come without a name; the messages then say "picture".
    return name.isEmpty() ? QStringLiteral("picture") : name;
}

} // namespace

bool KorvoHDRImageFile::read(const QString& path, QImage& image, QString& error, int depth)
{
    // A null picture fails decodeJpeg's reuse checks, so fresh memory is allocated.
    QImage nothingToReuse;
    return read(path, image, error, depth, std::move(nothingToReuse));
}

bool KorvoHDRImageFile::read(const QString& path, QImage& image, QString& error, int depth,
                             QImage&& reuse)
{
    return readPicture(path, image, error, depth, std::move(reuse), nullptr);
}

bool KorvoHDRImageFile::readPreparingAlignment(const QString& path, QImage& image, QString& error,
                                               int depth, QImage&& reuse)
{
    QImage grey;
    return readPicture(path, image, error, depth, std::move(reuse), &grey);
}

bool readPicture(const QString& path, QImage& image, QString& error, int depth, QImage&& reuse,
                 QImage* alignedGrey, QImage* blockMeans)
{
    // The reusable picture is held here so that readJpeg can take its memory through a pointer; on
    // paths other than JPEG it goes unused and is freed on return.
    QImage recycled = std::move(reuse);
    // Whatever is read, the alignment's part is done on it.
    const auto prepared = [&](bool read) {
        if (read && alignedGrey)
            *alignedGrey = prepareFromWholePicture(image);
        return read;
    };
    if (!validDepth(depth, path, error))
        return false;
    // A missing path, or one that is not a regular file, is refused before opening, with its own
    // message.
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("%1: no such file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot open (%2)").arg(path, file.errorString());
        return false;
    }
    // peek leaves the read position at the start, so the readers below see the whole file.
    const QByteArray start = file.peek(3);
    // A file that starts like a JPEG is read as JPEG even if isRawFile would accept it; raw
    // development is tried only for other files.
    if (!looksLikeJpeg(start.constData(), start.size()) && korvohdr::isRawFile(path))
        return prepared(korvohdr::developRawFile(path, image, error, depth));
    // Files that are neither JPEG nor raw are read by Qt straight from the open file.
    if (!looksLikeJpeg(start.constData(), start.size()))
        return prepared(readWithQt(&file, path, depth, image, error));
    const QByteArray data = file.readAll();
    // A read that returns fewer bytes than the file's size is refused instead of being decoded.
    if (data.size() != file.size()) {
        error = QStringLiteral("%1: cannot read (%2)").arg(path, file.errorString());
        return false;
    }
    return readJpeg(data, path, depth, image, error, &recycled, alignedGrey, blockMeans);
}

// Only JPEG is reduced while decoding. Any other file, and a CMYK JPEG, is read whole through
// KorvoHDRImageFile::read and reported with a factor of 1.
bool readReducedPicture(const QString& path, const std::function<int(QSize)>& factorFor,
                        QImage& reduced, int& reducedBy, QSize& fullSize, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot open (%2)").arg(path, file.errorString());
        return false;
    }
    const QByteArray start = file.peek(3);
    if (looksLikeJpeg(start.constData(), start.size())) {
        const QByteArray data = file.readAll();
        QImage decoded;
        QString reason;
        QSize stored;
        int factor = 1;
        switch (decodeJpegReduced(reinterpret_cast<const uchar*>(data.constData()), data.size(),
                                  factorFor, decoded, stored, factor, reason)) {
        case JpegDecodeResult::Refused:
            error = QStringLiteral("%1: damaged or unreadable JPEG (%2)").arg(path, reason);
            return false;
        case JpegDecodeResult::Unsupported:
            break; // CMYK: read whole below
        case JpegDecodeResult::Decoded: {
            // The orientation comes from the same bytes; no colour profile is applied to the
            // reduced picture.
            const int orientation = jpegMetadataOf(data).orientation;
            reduced = orientedUpright(decoded, orientation);
            reducedBy = factor;
            // Orientations 5 to 8 swap width and height, so fullSize is the upright size: stored
            // as 6000 x 4000 at orientation 6, it reports 4000 x 6000, the same shape as the
            // reduced picture.
            fullSize = orientation >= 5 && orientation <= 8 ? stored.transposed() : stored;
            return true;
        }
        }
    }
    // Closed before the whole read below opens the file again.
    file.close();
    if (!KorvoHDRImageFile::read(path, reduced, error))
        return false;
    reducedBy = 1;
    fullSize = reduced.size();
    return true;
}

namespace {

bool readBytes(const QByteArray& data, QImage& image, QString& error, int depth,
               const QString& name, QImage* alignedGrey)
{
    if (!validDepth(depth, nameOr(name), error))
        return false;
    // Reads from memory pass no picture to reuse and ask for no block means.
    if (looksLikeJpeg(data.constData(), data.size()))
        return readJpeg(data, nameOr(name), depth, image, error, nullptr, alignedGrey);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    if (!readWithQt(&buffer, nameOr(name), depth, image, error))
        return false;
    if (alignedGrey)
        *alignedGrey = prepareFromWholePicture(image);
    return true;
}

} // namespace

bool KorvoHDRImageFile::readData(const QByteArray& data, QImage& image, QString& error, int depth,
                                 const QString& name)
{
    return readBytes(data, image, error, depth, name, nullptr);
}

bool KorvoHDRImageFile::readDataPreparingAlignment(const QByteArray& data, QImage& image,
                                                   QString& error, int depth, const QString& name)
{
    QImage grey;
    return readBytes(data, image, error, depth, name, &grey);
}

bool KorvoHDRImageFile::canWrite(const QString& path, int depth)
{
    const QByteArray format = formatOf(path);
    // A format Qt cannot write is refused, even for JPEG, PNG and TIFF, which encode() handles
    // without Qt.
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        return false;
    // Only PNG and TIFF hold 16 bits; any depth other than 8 or 16 is refused.
    if (depth == 16)
        return format == "png" || format == "tif" || format == "tiff";
    return depth == 8;
}

QString KorvoHDRImageFile::outputRefusal(const QString& path, const QStringList& inputs)
{
    return outputTargetMessage(path, checkOutputTarget(path, inputs));
}

bool KorvoHDRImageFile::holdsMetadata(const QString& path)
{
    const QByteArray format = formatOf(path);
    // The formats that metadata is copied into; for any other format, the metadata source is
    // ignored.
    return isJpegFormat(format) || format == "png" || format == "tif" || format == "tiff"
           || format == "webp";
}

namespace {

QImage pixelsAtDepth(const QImage& image, int depth)
{
    // Converts only across depths: a 16-bit picture at depth 16, or an 8-bit one at depth 8, is
    // returned as it is, whatever its exact format.
    const bool sixteen = isSixteenBit(image.format());
    if (depth == 16 && !sixteen)
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA64
                                                             : QImage::Format_RGBX64);
    if (depth == 8 && sixteen)
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                             : QImage::Format_RGB32);
    return image;
}

bool encode(const QImage& image, const QByteArray& format,
            const KorvoHDRImageWriteOptions& options, QByteArray& encoded, QString& reason)
{
    // JPEG always goes to encodeJpeg, with the quality taken from the options.
    if (isJpegFormat(format))
        return encodeJpeg(image, options.quality(), encoded, reason);
    // PNG and TIFF on every core; what they do not cover goes to Qt's writers.
    if (format == "png" && encodesAsPng(image))
        return encodePng(image, options.compression(), encoded, reason);
    if ((format == "tif" || format == "tiff") && encodesAsTiff(image))
        return encodeTiff(image, options.compression(), encoded, reason);
    // Qt's writer fills `encoded` through this buffer.
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(options.quality());
    if (!writer.write(image)) {
        reason = writer.errorString();
        return false;
    }
    return true;
}

} // namespace

bool KorvoHDRImageFile::write(const QString& path, const QImage& image,
                              const KorvoHDRImageWriteOptions& options, QString& error,
                              QString* warning)
{
    if (warning)
        warning->clear();
    const QByteArray format = formatOf(path);
    if (!validDepth(options.depth(), path, error))
        return false;
    // Asking at depth 8 first separates an unknown format from a known one that cannot hold the
    // requested depth.
    if (!canWrite(path, 8)) {
        error = QStringLiteral("%1: unknown picture format '%2'").arg(path, QString::fromLatin1(format));
        return false;
    }
    if (!canWrite(path, options.depth())) {
        error = QStringLiteral("%1: the %2 format cannot hold %3 bits per channel")
                    .arg(path, QString::fromLatin1(format).toUpper()).arg(options.depth());
        return false;
    }
    if (image.isNull()) {
        error = QStringLiteral("%1: no picture to write").arg(path);
        return false;
    }
    // The conversion can fail for lack of memory; the resulting null picture is reported below
    // with that reason.
    const QImage pixels = pixelsAtDepth(image, options.depth());
    QByteArray encoded;
    QString reason;
    if (pixels.isNull() || !encode(pixels, format, options, encoded, reason)) {
        error = QStringLiteral("%1: cannot write the picture (%2)")
                    .arg(path, pixels.isNull() ? QStringLiteral("not enough memory") : reason);
        return false;
    }

    // libjpeg-turbo's encoder has no place for a profile: Exiv2 adds it.
    const QByteArray profile = isJpegFormat(format) && image.colorSpace().isValid()
                                   ? image.colorSpace().iccProfile()
                                   : QByteArray();
    const QString source = holdsMetadata(path) ? options.metadataSource() : QString();
    if (!source.isEmpty() || !profile.isEmpty()) {
        // A failure to embed does not fail the write: the picture is still saved and, when asked
        // for, a warning names what could not be copied.
        if (!embedMetadata(encoded, source, profile, image.size(), options.software(), reason) && warning) {
            const QString what = source.isEmpty()
                                     ? QStringLiteral("the colour profile")
                                     : QStringLiteral("the metadata of %1").arg(source);
            *warning = QStringLiteral("%1: %2 could not be copied (%3)").arg(path, what, reason);
        }
    }

    // Asked again right before the file is made: a link may have appeared
    // while the picture was encoded, and QSaveFile would write its target.
    const OutputTargetCheck target = checkOutputTarget(path, {});
    if (target.problem != OutputTargetProblem::None) {
        error = outputTargetMessage(path, target);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
        return false;
    }
    // A short write or a failed commit discards the temporary file.
    if (file.write(encoded) != encoded.size() || !file.commit()) {
        error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
