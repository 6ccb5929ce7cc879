/*
 * Copies the EXIF, IPTC and XMP of a source picture into newly encoded file bytes with Exiv2.
 * readSource opens and reads the source. If that read throws, it tries again on the bytes
 * jpegWithoutIccProfile returns. derivedExif and derivedXmp adapt the copied metadata to the new
 * picture: they drop thumbnails and previews, keep the target's own structure tags, and reset
 * orientation and pixel dimensions. embedMetadata writes these and an optional ICC profile into
 * the target, then reads the rewritten bytes back. Every failure ends as false with a reason
 * string, not as an escaping exception.
 */
#include "core/io/metadata_copy.h"

#include "core/io/exiv2_support.h"
#include "core/io/icc_segments.h"

#include <QtCore/QFile>

#include <exception>

namespace {

// IFD0 tags that describe how a file stores its pixels, not the photograph:
// taken from the source they would describe the wrong pixels.
const char* const kStructureTags[] = {
    "Exif.Image.NewSubfileType", "Exif.Image.SubfileType", "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength", "Exif.Image.BitsPerSample", "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip", "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor", "Exif.Image.TileWidth",
    "Exif.Image.TileLength", "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts",
    "Exif.Image.SubIFDs", "Exif.Image.ExtraSamples", "Exif.Image.SampleFormat",
    "Exif.Image.JPEGInterchangeFormat", "Exif.Image.JPEGInterchangeFormatLength",
    "Exif.Image.InterColorProfile",
};

// Examples: group "SubImage1" or "Image2" is a preview, "Image" or "Photo" is not, and any other
// group counts only if its name or the tag's name contains Preview or Thumbnail.
bool isPreview(const Exiv2::Exifdatum& datum)
{
    const std::string group = datum.groupName();
    const std::string tag = datum.tagName();
    // The main IFDs hold no previews; raw files keep theirs in further IFDs,
    // maker notes in groups or tags named after them.
    if (group.rfind("SubImage", 0) == 0 || (group.rfind("Image", 0) == 0 && group != "Image"))
        return true;
    // These standard groups return false before the name search, so a tag there whose name happens
    // to contain Thumbnail stays.
    if (group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop")
        return false;
    return group.find("Preview") != std::string::npos || group.find("Thumbnail") != std::string::npos
           || tag.find("Preview") != std::string::npos || tag.find("Thumbnail") != std::string::npos;
}

// The order matters. Thumbnail and previews go first, then the source's structure tags are erased,
// and only then are the target's added back, so each key ends up holding the target's value rather
// than a second entry beside the source's.
Exiv2::ExifData derivedExif(const Exiv2::ExifData& source, const Exiv2::ExifData& target,
                            const QSize& size, const QString& software)
{
    Exiv2::ExifData exif = source;
    Exiv2::ExifThumb(exif).erase();
    for (auto it = exif.begin(); it != exif.end();)
        it = isPreview(*it) ? exif.erase(it) : std::next(it);
    for (const char* key : kStructureTags) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end())
            exif.erase(it);
    }
    // The target's own description of its pixels (a TIFF's, its colour profile) stays.
    for (const char* key : kStructureTags) {
        auto it = target.findKey(Exiv2::ExifKey(key));
        if (it != target.end())
            exif.add(*it);
    }
    // These four are assigned even when the source lacked them. A 6000x4000 result gets
    // PixelXDimension 6000 and PixelYDimension 4000.
    exif["Exif.Image.Orientation"] = uint16_t(1);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(size.width());
    exif["Exif.Photo.PixelYDimension"] = uint32_t(size.height());
    exif["Exif.Image.Software"] = software.toStdString();
    return exif;
}

// Unlike derivedExif, update only changes keys the source already had and adds none.
Exiv2::XmpData derivedXmp(const Exiv2::XmpData& source, const QSize& size)
{
    Exiv2::XmpData xmp = source;
    // The rfind at position 0 is a prefix test, so every key starting with Xmp.xmp.Thumbnails is
    // erased, including indexed entries beneath it.
    for (auto it = xmp.begin(); it != xmp.end();)
        it = it->key().rfind("Xmp.xmp.Thumbnails", 0) == 0 ? xmp.erase(it) : std::next(it);
    const auto update = [&xmp](const char* key, const std::string& value) {
        auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end())
            it->setValue(value);
    };
    update("Xmp.tiff.Orientation", "1");
    update("Xmp.tiff.ImageWidth", std::to_string(size.width()));
    update("Xmp.tiff.ImageLength", std::to_string(size.height()));
    update("Xmp.exif.PixelXDimension", std::to_string(size.width()));
    update("Xmp.exif.PixelYDimension", std::to_string(size.height()));
    return xmp;
}

// The source's metadata read; a JPEG whose colour profile is broken is read
// again without it, so that its EXIF, IPTC and XMP still reach the result.
// `bytes` keeps the copy alive while the image is used.
std::unique_ptr<Exiv2::Image> readSource(const QString& path, QByteArray& bytes, QString& reason)
{
    std::unique_ptr<Exiv2::Image> source = openExiv2File(path, reason);
    if (!source)
        return nullptr;
    try {
        source->readMetadata();
        return source;
    } catch (const std::exception& e) {
        // This first failure's text stays in reason if the retry below also fails, since the
        // retry's own open error goes to a discarded string.
        reason = QString::fromLocal8Bit(e.what()).trimmed();
    } catch (...) {
        reason = QStringLiteral("unreadable metadata");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // An empty result means no stripped copy could be made, and the first failure stands.
    bytes = jpegWithoutIccProfile(file.readAll());
    if (bytes.isEmpty())
        return nullptr;
    QString ignored;
    source = openExiv2Data(bytes, ignored);
    if (!source)
        return nullptr;
    try {
        source->readMetadata();
        return source;
    } catch (...) {
    }
    // Both reads failed; null with the reason from the first attempt.
    return nullptr;
}

} // namespace

bool embedMetadata(QByteArray& encoded, const QString& sourcePath, const QByteArray& iccProfile,
                   const QSize& size, const QString& software, QString& reason)
{
    std::unique_ptr<Exiv2::Image> source;
    QByteArray sourceBytes;
    // With an empty path no source is read, and only the ICC profile, if any, is applied.
    if (!sourcePath.isEmpty()) {
        source = readSource(sourcePath, sourceBytes, reason);
        if (!source)
            return false;
    }
    // Exiv2 works on a copy in memory and leaves `encoded` as it was.
    std::unique_ptr<Exiv2::Image> target = openExiv2Data(encoded, reason);
    if (!target)
        return false;
    try {
        // Read first so target->exifData() holds the encoder's own structure tags for derivedExif
        // to keep.
        target->readMetadata();
        if (source) {
            target->setExifData(derivedExif(source->exifData(), target->exifData(), size, software));
            target->setIptcData(source->iptcData());
            target->setXmpData(derivedXmp(source->xmpData(), size));
        }
        // An empty profile leaves whatever profile the target already carries.
        if (!iccProfile.isEmpty()) {
            Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(iccProfile.constData()),
                                   long(iccProfile.size()));
            target->setIccProfile(profile);
        }
        // Writes into Exiv2's in-memory io, and the new bytes are then taken from it below.
        target->writeMetadata();
        Exiv2::BasicIo& io = target->io();
        if (io.open() != 0) {
            reason = QStringLiteral("cannot read back the new file");
            return false;
        }
        // Sized from the io after writing, because adding metadata usually changes the file's
        // length.
        QByteArray written(qsizetype(io.size()), Qt::Uninitialized);
        const long read = io.read(reinterpret_cast<Exiv2::byte*>(written.data()), long(written.size()));
        io.close();
        // A short read is treated like an open failure, and encoded keeps its old bytes.
        if (read != long(written.size())) {
            reason = QStringLiteral("cannot read back the new file");
            return false;
        }
        // The only point where encoded is replaced; every failure path leaves it untouched.
        encoded = written;
        return true;
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what()).trimmed();
    } catch (...) {
        reason = QStringLiteral("unexpected failure");
    }
    return false;
}
