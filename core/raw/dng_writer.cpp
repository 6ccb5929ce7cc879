/*
 * Writes a photosite mosaic as a DNG through libtiff, using client callbacks that send libtiff's
 * writes, seeks and size queries to a QSaveFile. The streaming writeDng runs in a fixed order. It
 * refuses a mosaic smaller than 2×2 or a refused output target, then opens the save file. It
 * writes an optional EXIF custom directory, starts a fresh main directory and sets the main tags,
 * which hold the EXIF offset. Finally it writes the strips band by band from the row source and
 * writes the directory. Any libtiff, file or source failure cancels the save file, and only a run
 * with no failure commits it. The second writeDng wraps a whole mosaic as a row source that copies
 * its rows.
 */
#include "core/raw/dng_writer.h"

#include "core/io/output_target.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QSaveFile>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace korvohdr {

namespace {

// libtiff writes straight into the output's temporary file (QSaveFile), which
// takes the output's name only once the DNG is complete. The layout written
// here (EXIF directory, strips, main directory) never reads back.
tmsize_t fileRead(thandle_t, void*, tmsize_t) { return 0; }

// Returns the count QSaveFile accepted; a short count or -1 tells libtiff the write failed.
tmsize_t fileWrite(thandle_t h, void* data, tmsize_t size)
{
    return tmsize_t(static_cast<QSaveFile*>(h)->write(static_cast<const char*>(data), qint64(size)));
}

// SEEK_SET leaves the base at 0, so the offset is absolute; SEEK_CUR and SEEK_END add it to the
// current position or the size. A failed seek returns -1 cast to toff_t, which libtiff takes as
// failure.
toff_t fileSeek(thandle_t h, toff_t offset, int whence)
{
    auto* file = static_cast<QSaveFile*>(h);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = file->pos();
    else if (whence == SEEK_END)
        base = file->size();
    const qint64 target = base + qint64(offset);
    return file->seek(target) ? toff_t(target) : toff_t(-1);
}

// Closing is left to writeDng, which commits or cancels the save file, so libtiff's close leaves
// the handle alone.
int fileClose(thandle_t) { return 0; }
toff_t fileSize(thandle_t h) { return toff_t(static_cast<QSaveFile*>(h)->size()); }
// Returning 0 tells libtiff no memory mapping is available, so it uses the read and write
// callbacks.
int fileMap(thandle_t, void**, toff_t*) { return 0; }
void fileUnmap(thandle_t, void*, toff_t) {}

// Colon-separated date, a space, then 24-hour time; the TIFF ASCII tags take the Latin-1 bytes.
QByteArray exifDate(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1();
}

// True when any field writeExif would set is present; otherwise no EXIF directory is made and its
// offset stays 0.
bool hasExif(const RawFrameInfo& d)
{
    const KorvoHDRExposureInfo& e = d.exposure;
    return e.hasExposureTime() || e.hasFNumber() || e.hasIso() || e.hasExposureBias()
        || e.hasCaptureTime() || d.focalLength > 0.f || !e.lens().isEmpty();
}

// The EXIF directory, written before the main directory that points to it
// (offset 0: none, as there is nothing to put in it).
bool writeExif(TIFF* tif, const RawFrameInfo& d, uint64_t& offset)
{
    offset = 0;
    if (!hasExif(d))
        return true;
    // TIFFCreateEXIFDirectory returns 0 on success, so any other value is a failure.
    if (TIFFCreateEXIFDirectory(tif) != 0)
        return false;
    const KorvoHDRExposureInfo& e = d.exposure;
    if (e.hasExposureTime())
        TIFFSetField(tif, EXIFTAG_EXPOSURETIME, double(e.exposureTime()));
    if (e.hasFNumber())
        TIFFSetField(tif, EXIFTAG_FNUMBER, double(e.fNumber()));
    if (e.hasIso()) {
        // The ISO tag holds 16-bit values, so the value is clamped and truncated: an ISO of 0 is
        // written as 1 and 102400 as 65535.
        const uint16_t iso = uint16_t(std::clamp(e.iso(), 1.0, 65535.0));
        TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &iso);
    }
    if (e.hasExposureBias())
        TIFFSetField(tif, EXIFTAG_EXPOSUREBIASVALUE, double(e.exposureBias()));
    if (e.hasCaptureTime())
        TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, exifDate(e.captureTime()).constData());
    if (d.focalLength > 0.f)
        TIFFSetField(tif, EXIFTAG_FOCALLENGTH, double(d.focalLength));
    if (!e.lens().isEmpty())
        TIFFSetField(tif, EXIFTAG_LENSMODEL, e.lens().toLatin1().constData());
    // Stores the directory's file offset in `offset`, which setMainTags writes as the EXIFIFD
    // pointer.
    return TIFFWriteCustomDirectory(tif, &offset) != 0;
}

// Strips of about 256 KiB of 16-bit photosites: a width of 4000 gives 262144 / 8000 = 32 rows, and
// any width above 131072 still gets 1 row.
int rowsPerStrip(int width) { return std::max(1, (256 * 1024) / (2 * width)); }

bool setMainTags(TIFF* tif, const RawFrameInfo& d, uint64_t exifOffset)
{
    const QByteArray make = d.exposure.make().toLatin1();
    const QByteArray model = d.exposure.model().toLatin1();
    // Make and model are joined by a space and trimmed, so an empty make with model "X" gives "X";
    // when both are empty the fallback name is used.
    QByteArray unique = (d.exposure.make() + QLatin1Char(' ') + d.exposure.model()).trimmed().toLatin1();
    if (unique.isEmpty())
        unique = "Unknown camera";
    const uint8_t dngVersion[4] = {1, 4, 0, 0};
    const uint8_t dngBackward[4] = {1, 1, 0, 0};
    const uint16_t patternDim[2] = {2, 2};
    const uint16_t blackDim[2] = {2, 2};
    // The copies into fixed arrays need d.black to hold exactly four values, one per position of
    // the 2×2 black repeat, colorMatrix nine and asShotNeutral three.
    float black[4];
    std::copy(d.black.begin(), d.black.end(), black);
    // Clamped to 1..65535, the range of the 16-bit photosites, then truncated to a whole number.
    uint32_t white = uint32_t(std::clamp(d.white, 1.f, 65535.f));
    float matrix[9];
    std::copy(d.colorMatrix.begin(), d.colorMatrix.end(), matrix);
    float neutral[3];
    std::copy(d.asShotNeutral.begin(), d.asShotNeutral.end(), neutral);

    // The && chain stops at the first TIFFSetField that fails, leaving ok false; EXIFIFD is set
    // only when an EXIF directory was written.
    bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0)
           && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(d.width))
           && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(d.height))
           && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16)
           && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1)
           && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT)
           && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE)
           && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA)
           && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
           && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip(d.width)))
           && TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(d.orientation))
           && TIFFSetField(tif, TIFFTAG_SOFTWARE, "KorvoHDR")
           && TIFFSetField(tif, TIFFTAG_DATETIME, exifDate(QDateTime::currentDateTime()).constData())
           && TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, patternDim)
           && TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, d.cfa.data())
           && TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion)
           && TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, dngBackward)
           && TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, unique.constData())
           && TIFFSetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, blackDim)
           && TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 4, black)
           && TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white)
           && TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral)
           && (exifOffset == 0 || TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset));
    // An all-zero matrix counts as none, and then neither ColorMatrix1 nor its illuminant is
    // written.
    const bool haveMatrix = std::any_of(d.colorMatrix.begin(), d.colorMatrix.end(),
                                        [](float v) { return v != 0.f; });
    if (ok && haveMatrix)
        ok = TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix)
          && TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(d.illuminant));
    if (ok && d.baselineExposure != 0.f)
        ok = TIFFSetField(tif, TIFFTAG_BASELINEEXPOSURE, double(d.baselineExposure));
    if (ok && !make.isEmpty())
        ok = TIFFSetField(tif, TIFFTAG_MAKE, make.constData());
    if (ok && !model.isEmpty())
        ok = TIFFSetField(tif, TIFFTAG_MODEL, model.constData());
    return ok;
}

// The strips, from bands of rows the source fills; false with `sourceFailed`
// set when the source could not make its rows.
bool writeStrips(TIFF* tif, const RawFrameInfo& d, const MosaicRowSource& source, bool& sourceFailed)
{
    const int stripRows = rowsPerStrip(d.width);
    // Bands are a whole number of strips. With strips of 64 rows or fewer, a band is the smallest
    // multiple above 64 rows: 32-row strips give 3 × 32 = 96 rows. With taller strips, a band is
    // one strip: 100-row strips give 100-row bands.
    const int bandRows = stripRows * std::max(1, 64 / stripRows + 1);
    std::vector<std::uint16_t> band;
    try {
        // A failed allocation returns false without setting sourceFailed, so writeDng reports it
        // as a libtiff failure.
        band.resize(std::size_t(bandRows) * std::size_t(d.width));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const tmsize_t rowBytes = tmsize_t(d.width) * 2;
    uint32_t strip = 0;
    for (int y = 0; y < d.height; y += bandRows) {
        // The last band holds only the rows that remain.
        const int rows = std::min(bandRows, d.height - y);
        if (!source(y, rows, band.data())) {
            sourceFailed = true;
            return false;
        }
        // Strip numbers run on across bands. Because every band is a whole number of strips, each
        // strip starts a multiple of rowsPerStrip rows down, and only the last strip can be
        // shorter.
        for (int s = 0; s < rows; s += stripRows, ++strip) {
            const int n = std::min(stripRows, rows - s);
            // Uncompressed, in the machine's own byte order: libtiff copies
            // the strip as it is.
            if (TIFFWriteEncodedStrip(tif, strip, band.data() + std::size_t(s) * std::size_t(d.width),
                                      rowBytes * n) < 0)
                return false;
        }
    }
    return true;
}

// Discards libtiff's warning and error text; writeDng judges each step by its return value.
void quietHandler(const char*, const char*, va_list) {}

} // namespace

bool writeDng(const QString& path, const RawFrameInfo& description, const MosaicRowSource& source,
              QString& error)
{
    // Anything smaller than one 2×2 CFA repeat is refused.
    if (description.width < 2 || description.height < 2) {
        error = QStringLiteral("%1: no mosaic to write").arg(path);
        return false;
    }
    // No input paths are given here, so only the target itself is checked.
    const QString refusal = outputTargetMessage(path, checkOutputTarget(path, {}));
    if (!refusal.isEmpty()) {
        error = refusal;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
        return false;
    }
    // libtiff reports through process-wide handlers; the outcome of each call
    // is what counts here, and the message is ours.
    TIFFSetWarningHandler(quietHandler);
    TIFFSetErrorHandler(quietHandler);
    // The QSaveFile's address is the handle each callback casts back.
    TIFF* tif = TIFFClientOpen("dng", "w", &file, fileRead, fileWrite, fileSeek, fileClose,
                               fileSize, fileMap, fileUnmap);
    bool sourceFailed = false;
    uint64_t exifOffset = 0;
    bool ok = tif && writeExif(tif, description, exifOffset);
    if (ok) {
        // After the EXIF custom directory is written, it is libtiff's current directory. It is
        // freed, and a new main directory is created (0 means success) before the main tags are
        // set.
        if (exifOffset != 0) {
            TIFFFreeDirectory(tif);
            ok = TIFFCreateDirectory(tif) == 0;
        }
        ok = ok && setMainTags(tif, description, exifOffset)
          && writeStrips(tif, description, source, sourceFailed) && TIFFWriteDirectory(tif) != 0;
    }
    // TIFFClose flushes libtiff's buffers through the callbacks; fileClose leaves the save file
    // open for the commit or the cancel below.
    if (tif)
        TIFFClose(tif);
    // A file error's message takes precedence. A failed source leaves `error` untouched; any other
    // failure gets the libtiff message.
    if (!ok || file.error() != QFileDevice::NoError) {
        if (file.error() != QFileDevice::NoError)
            error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
        else if (!sourceFailed)
            error = QStringLiteral("%1: cannot write the DNG (libtiff failed)").arg(path);
        // Discards the temporary file, so whatever already sat at `path` is kept.
        file.cancelWriting();
        return false;
    }
    // Only commit puts the new file at `path`, and its failure is reported like any other write
    // error.
    if (!file.commit()) {
        error = QStringLiteral("%1: cannot write (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool writeDng(const QString& path, const RawFrameInfo& description, const RawMosaic& mosaic,
              QString& error)
{
    // The mosaic must match the description's size, because the strips and the row copies are
    // sized from it.
    if (mosaic.isNull() || mosaic.width != description.width || mosaic.height != description.height) {
        error = QStringLiteral("%1: no mosaic to write").arg(path);
        return false;
    }
    // Copies `count` rows of width × 2 bytes each, starting at row `first`; it never returns
    // false, so sourceFailed stays false.
    return writeDng(path, description, [&mosaic](int first, int count, std::uint16_t* rows) {
        for (int r = 0; r < count; ++r)
            std::memcpy(rows + std::size_t(r) * std::size_t(mosaic.width), mosaic.row(first + r),
                        std::size_t(mosaic.width) * 2);
        return true;
    }, error);
}

} // namespace korvohdr
