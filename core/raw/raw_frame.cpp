/*
 * Reads camera raw files through LibRaw, one session per call. The probing functions (isRawFile,
 * readRawFrameSize, readRawExposure) open only regular files whose first bytes are not a common
 * picture format. readRawFrame fills a RawFrameInfo with the exposure, filter pattern, black and
 * white levels, colour matrix, white balance and orientation, refusing files that a 2 x 2 mosaic
 * merge cannot use, and when asked it unpacks the photosites. Those values are not copied: the
 * RawMosaic points into LibRaw's buffer and holds the session through a shared pointer, whereas
 * RawMosaic::allocate gives it memory of its own.
 */
#include "core/raw/raw_frame.h"

#include "core/raw/libraw_session.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace korvohdr {

QString RawFrameInfo::cfaText() const
{
    static const char letters[] = {'R', 'G', 'B'};
    QString text;
    for (std::uint8_t c : cfa)
        text += QLatin1Char(c < 3 ? letters[c] : '?');
    return text;
}

bool RawMosaic::allocate(int w, int h)
{
    // Drops any LibRaw session kept from an earlier read before taking memory of its own; the
    // pitch then equals the width, unlike in a LibRaw buffer.
    keeper.reset();
    width = w;
    height = h;
    pitch = std::size_t(w);
    // Not value-initialised: every value is written by whoever allocates.
    owned.reset(new (std::nothrow) std::uint16_t[std::size_t(w) * std::size_t(h)]);
    base = owned.get();
    // False when the nothrow allocation fails, which leaves base null so that isNull() reports it.
    return base != nullptr;
}

namespace {

// Formats Qt reads as pictures start with these bytes; LibRaw is not asked
// about them (it knows a few JPEG-wrapped raw formats, none of which a bracket
// of ordinary pictures should be taken for).
bool isOrdinaryPicture(const QByteArray& start)
{
    auto startsWith = [&](const char* magic, int n) {
        return start.size() >= n && std::memcmp(start.constData(), magic, size_t(n)) == 0;
    };
    return startsWith("\xFF\xD8\xFF", 3) || startsWith("\x89PNG", 4) || startsWith("GIF8", 4)
        || startsWith("BM", 2) || (startsWith("RIFF", 4) && start.mid(8, 4) == "WEBP");
}

int exifOrientation(int libRawFlip)
{
    switch (libRawFlip) {
    // LibRaw flip values mapped to EXIF orientations: 3 stays 3, 5 becomes 8, 6 stays 6, and every
    // other value is taken as upright.
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

void fillExposure(const libraw_data_t& d, RawFrameInfo& info)
{
    KorvoHDRExposureInfo& e = info.exposure;
    e.setFileName(info.path);
    // Only positive values are stored, so a field LibRaw left at zero stays unset in the exposure
    // info.
    if (d.other.shutter > 0.f)
        e.setExposureTime(double(d.other.shutter));
    if (d.other.aperture > 0.f)
        e.setFNumber(double(d.other.aperture));
    if (d.other.iso_speed > 0.f)
        e.setIso(double(d.other.iso_speed));
    // LibRaw turns the EXIF date, which is the camera's wall-clock time, into
    // seconds as if it were this machine's local time: taken back the same way.
    if (d.other.timestamp > 0)
        e.setCaptureTime(QDateTime::fromSecsSinceEpoch(qint64(d.other.timestamp)));
    e.setMake(QString::fromLatin1(d.idata.make).trimmed());
    e.setModel(QString::fromLatin1(d.idata.model).trimmed());
    e.setLens(QString::fromLatin1(d.lens.Lens).trimmed());
    info.focalLength = d.other.focal_len;
}

// An all-zero matrix is how an unknown one shows up.
bool nonZero(const float (*m)[3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (m[r][c] != 0.f)
                return true;
    return false;
}

// A DNG carries its own matrices (LibRaw keeps them apart, with their
// illuminants; the D65 one is preferred); for other raw files LibRaw gives the
// camera's D65 matrix from its tables.
bool readColorMatrix(const libraw_data_t& d, RawFrameInfo& info)
{
    const float (*chosen)[3] = nullptr;
    if (d.idata.dng_version != 0) {
        for (const auto& dng : d.color.dng_color) {
            // The first non-zero matrix is taken, and a later one replaces it only when its
            // illuminant is 21, so a non-zero D65 matrix wins over the others.
            if (nonZero(dng.colormatrix) && (!chosen || dng.illuminant == 21)) {
                chosen = dng.colormatrix;
                info.illuminant = dng.illuminant;
            }
        }
    }
    if (!chosen && nonZero(d.color.cam_xyz)) {
        chosen = d.color.cam_xyz;
        info.illuminant = 21;
    }
    if (!chosen)
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            info.colorMatrix[size_t(r * 3 + c)] = chosen[r][c];
    return true;
}

// Only regular files are looked into: opening a FIFO or a device would wait
// or read forever.
bool worthOpening(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && !isOrdinaryPicture(file.read(16));
}

} // namespace

bool isRawFile(const QString& path)
{
    if (!worthOpening(path))
        return false;
    LibRawSession session;
    return session.open(path) && session.looksRaw();
}

bool readRawFrameSize(const QString& path, RawFrameInfo& info)
{
    if (!worthOpening(path))
        return false;
    LibRawSession session;
    if (!session.open(path) || !session.looksRaw())
        return false;
    // Reset only after the file is accepted, so a refused file leaves `info` untouched. No filter
    // or size check is made, so linear raw files report their size as well.
    info = RawFrameInfo();
    info.path = path;
    fillExposure(session.raw().imgdata, info);
    info.width = session.raw().imgdata.sizes.width;
    info.height = session.raw().imgdata.sizes.height;
    return true;
}

bool readRawExposure(const QString& path, KorvoHDRExposureInfo& exposure)
{
    RawFrameInfo info;
    if (!readRawFrameSize(path, info))
        return false;
    exposure = info.exposure;
    return true;
}

bool readRawFrame(const QString& path, RawFrameInfo& info, RawMosaic* mosaic, QString& error)
{
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    // Shared, so that the mosaic can keep the session and its unpacked buffer alive after this
    // function returns.
    const auto kept = std::make_shared<LibRawSession>();
    LibRawSession& session = *kept;
    if (!session.open(path)) {
        error = QStringLiteral("%1: %2").arg(path, session.errorText());
        return false;
    }
    if (!session.looksRaw()) {
        error = QStringLiteral("%1: not a camera raw file LibRaw knows").arg(path);
        return false;
    }
    LibRaw& raw = session.raw();
    const libraw_data_t& d = raw.imgdata;
    info = RawFrameInfo();
    info.path = path;
    fillExposure(d, info);
    const QString camera = QStringLiteral("%1 %2").arg(info.exposure.make(), info.exposure.model());
    if (d.idata.filters == 0 || d.idata.colors != 3) {
        error = QStringLiteral("%1: a linear (demosaiced) raw file, not a colour filter mosaic; "
                               "only mosaics are merged into a DNG")
                    .arg(path);
        return false;
    }
    // The two filter codes for the layouts the message names, neither of which has a 2 x 2
    // pattern.
    if (d.idata.filters == 9 || d.idata.filters == 1) {
        error = QStringLiteral("%1: the %2 has no 2 x 2 colour filter pattern (X-Trans or "
                               "Leaf), which the raw merge does not handle")
                    .arg(path, camera);
        return false;
    }
    info.width = d.sizes.width;
    info.height = d.sizes.height;
    // The bitwise or is odd when either side is odd, so one test refuses both odd widths and odd
    // heights.
    if (info.width < 2 || info.height < 2 || (info.width | info.height) & 1) {
        error = QStringLiteral("%1: the mosaic is %2 x %3 photosites; an even size of at least "
                               "2 x 2 is needed")
                    .arg(path).arg(info.width).arg(info.height);
        return false;
    }
    const bool haveMatrix = readColorMatrix(d, info);
    if (!haveMatrix) {
        error = QStringLiteral("%1: LibRaw does not know the camera '%2' (no colour data for it)")
                    .arg(path, camera.trimmed());
        return false;
    }
    const unsigned* cblack = d.color.cblack;
    for (int k = 0; k < 4; ++k) {
        const int row = k / 2, col = k % 2;
        const int colour = raw.COLOR(row, col);
        // LibRaw numbers the second green 3; it is folded to 1, the green code of the cfa field.
        info.cfa[size_t(k)] = std::uint8_t(colour == 3 ? 1 : colour);
        float black = float(d.color.black) + float(cblack[colour]);
        if (cblack[4] > 0 && cblack[5] > 0)
            black += float(cblack[6 + (unsigned(row) % cblack[4]) * cblack[5] + unsigned(col) % cblack[5]]);
        info.black[size_t(k)] = black;
    }
    info.white = float(d.color.maximum);
    // The highest of the four blacks must stay below white, since the alignment and the merge
    // divide by white minus black.
    if (info.white <= *std::max_element(info.black.begin(), info.black.end())) {
        error = QStringLiteral("%1: the white level (%2) is not above the black level")
                    .arg(path).arg(double(info.white));
        return false;
    }
    // The as-shot multipliers are used when all three are positive, otherwise LibRaw's
    // pre-multipliers; if neither set is all positive, asShotNeutral keeps its default of 1, 1, 1.
    const float* mul = d.color.cam_mul[0] > 0.f && d.color.cam_mul[1] > 0.f && d.color.cam_mul[2] > 0.f
                           ? d.color.cam_mul
                           : d.color.pre_mul;
    if (mul[0] > 0.f && mul[1] > 0.f && mul[2] > 0.f) {
        for (int c = 0; c < 3; ++c)
            info.asShotNeutral[size_t(c)] = mul[1] / mul[c];
    }
    info.orientation = exifOrientation(d.sizes.flip);
    if (!mosaic)
        return true;

    if (!session.unpack()) {
        error = QStringLiteral("%1: %2").arg(path, session.errorText());
        return false;
    }
    const std::uint16_t* source = d.rawdata.raw_image;
    if (!source) {
        error = QStringLiteral("%1: a linear (demosaiced) raw file, not a colour filter mosaic; "
                               "only mosaics are merged into a DNG")
                    .arg(path);
        return false;
    }
    mosaic->owned.reset();
    mosaic->width = info.width;
    mosaic->height = info.height;
    // raw_pitch is in bytes, hence the division; base is then moved past the top and left margins
    // to the first visible photosite.
    mosaic->pitch = d.sizes.raw_pitch / sizeof(std::uint16_t);
    mosaic->base = const_cast<std::uint16_t*>(source) + std::size_t(d.sizes.top_margin) * mosaic->pitch
                   + d.sizes.left_margin;
    // Holding the session keeps raw_image valid for as long as the mosaic lives.
    mosaic->keeper = kept;
    return true;
}

} // namespace korvohdr
