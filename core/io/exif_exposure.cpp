/*
 * Turns the EXIF of a picture into a KorvoHDRExposureInfo. exposureInfoFromExif reads the numbers
 * through signedValue and positiveValue, which leave NaN for anything unusable, and reads the
 * texts and capture time through textValue. readFrom opens nothing itself: it takes an Exiv2 image
 * (or null with the open error), reads its metadata and fills the caller's error. The two public
 * readers call it once and, on an error, once more on the bytes without their ICC segments,
 * keeping the second result only when it succeeded.
 */
#include "core/io/exif_exposure.h"

#include "core/io/exiv2_support.h"
#include "core/io/icc_segments.h"

#include <QtCore/QFile>

#include <QtCore/QTimeZone>

#include <cmath>
#include <exception>

namespace {

// A finite number from the datum, or NaN. Rationals with a zero denominator
// (seen in the wild for unknown values) come out as NaN too.
double signedValue(Exiv2::ExifData::const_iterator it, const Exiv2::ExifData& exif)
{
    // A missing datum and an empty one both mean unknown.
    if (it == exif.end() || it->count() == 0)
        return std::nan("");
    double v = std::nan("");
    if (it->typeId() == Exiv2::unsignedRational || it->typeId() == Exiv2::signedRational) {
        const Exiv2::Rational r = it->toRational(0);
        if (r.second != 0)
            v = double(r.first) / double(r.second);
    } else {
        v = double(it->toFloat(0));
    }
    return std::isfinite(v) ? v : std::nan("");
}

// The same, for quantities that only make sense above zero (time, f-number, ISO).
double positiveValue(Exiv2::ExifData::const_iterator it, const Exiv2::ExifData& exif)
{
    const double v = signedValue(it, exif);
    // Zero counts as unknown too, and so does NaN, since the comparison fails for it.
    return v > 0.0 ? v : std::nan("");
}

QString textValue(Exiv2::ExifData::const_iterator it, const Exiv2::ExifData& exif)
{
    if (it == exif.end())
        return QString();
    // EXIF strings are padded with NULs and spaces by many cameras.
    QString text = QString::fromUtf8(it->toString().c_str());
    // Example: "ABC\0\0" is cut at its first NUL to "ABC"; trailing spaces then go with trimmed().
    const int nul = int(text.indexOf(QChar(0)));
    if (nul >= 0)
        text.truncate(nul);
    return text.trimmed();
}

Exiv2::ExifData::const_iterator find(const Exiv2::ExifData& exif, const char* key)
{
    return exif.findKey(Exiv2::ExifKey(key));
}

QDateTime captureTimeOf(const Exiv2::ExifData& exif)
{
    const QString stamp = textValue(find(exif, "Exif.Photo.DateTimeOriginal"), exif);
    QDateTime time = QDateTime::fromString(stamp, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    // A missing or unparsable stamp gives a null QDateTime, and then the sub-seconds and offset
    // are not read.
    if (!time.isValid())
        return QDateTime();
    // SubSecTimeOriginal holds the digits after the decimal point of the seconds.
    const QString subSeconds = textValue(find(exif, "Exif.Photo.SubSecTimeOriginal"), exif);
    bool digits = !subSeconds.isEmpty();
    for (QChar c : subSeconds)
        digits = digits && c.isDigit();
    if (digits) {
        // Padded to three digits and cut there, so the value is in milliseconds: "5" becomes 500
        // ms, "05" 50 ms, "123456" 123 ms.
        const QString millis = (subSeconds + QStringLiteral("00")).left(3);
        time = time.addMSecs(millis.toInt());
    }
    // OffsetTimeOriginal, "+02:00", when the camera knew its zone.
    const QString offset = textValue(find(exif, "Exif.Photo.OffsetTimeOriginal"), exif);
    // Only the exact form sign, two digits, colon, two digits is accepted; otherwise the time
    // keeps the zone fromString gave it.
    if (offset.size() == 6 && (offset[0] == QLatin1Char('+') || offset[0] == QLatin1Char('-'))
        && offset[3] == QLatin1Char(':')) {
        bool hoursOk = false;
        bool minutesOk = false;
        const int hours = offset.mid(1, 2).toInt(&hoursOk);
        const int minutes = offset.mid(4, 2).toInt(&minutesOk);
        if (hoursOk && minutesOk && hours <= 14 && minutes < 60) {
            // Example: "-05:30" gives (5 * 3600 + 30 * 60) * -1 = -19800 seconds.
            const int seconds = (hours * 3600 + minutes * 60) * (offset[0] == QLatin1Char('-') ? -1 : 1);
            time.setTimeZone(QTimeZone(seconds));
        }
    }
    return time;
}

} // namespace

KorvoHDRExposureInfo exposureInfoFromExif(const Exiv2::ExifData& exif)
{
    KorvoHDRExposureInfo info;
    if (exif.empty())
        return info;
    // Exiv2's easy-access lookups search the several tags a value may be stored under.
    info.setExposureTime(positiveValue(Exiv2::exposureTime(exif), exif));
    info.setFNumber(positiveValue(Exiv2::fNumber(exif), exif));
    info.setIso(positiveValue(Exiv2::isoSpeed(exif), exif));
    info.setExposureBias(signedValue(Exiv2::exposureBiasValue(exif), exif));
    info.setCaptureTime(captureTimeOf(exif));
    info.setMake(textValue(find(exif, "Exif.Image.Make"), exif));
    info.setModel(textValue(find(exif, "Exif.Image.Model"), exif));
    QString lens = textValue(find(exif, "Exif.Photo.LensModel"), exif);
    if (lens.isEmpty())
        lens = textValue(Exiv2::lensName(exif), exif);
    info.setLens(lens);
    info.setSoftware(textValue(find(exif, "Exif.Image.Software"), exif));
    return info;
}

namespace {

// Exiv2 reports failures by throwing, so every exception becomes an error message "<name>: ..."
// and an empty info. The error is cleared only on success.
KorvoHDRExposureInfo readFrom(std::unique_ptr<Exiv2::Image> image, const QString& name,
                              const QString& openError, QString* error)
{
    if (!image) {
        if (error)
            *error = QStringLiteral("%1: cannot read the metadata (%2)").arg(name, openError);
        return KorvoHDRExposureInfo();
    }
    try {
        image->readMetadata();
        if (error)
            error->clear();
        return exposureInfoFromExif(image->exifData());
    } catch (const std::exception& e) {
        if (error)
            *error = QStringLiteral("%1: cannot read the metadata (%2)")
                         .arg(name, QString::fromLocal8Bit(e.what()).trimmed());
    } catch (...) {
        if (error)
            *error = QStringLiteral("%1: cannot read the metadata").arg(name);
    }
    return KorvoHDRExposureInfo();
}

} // namespace

namespace {

// Perhaps only the colour profile is broken: the EXIF beside it counts. On
// success replaces `info` and clears `readError`.
void retryWithoutProfile(const QByteArray& data, const QString& name, KorvoHDRExposureInfo& info,
                         QString& readError)
{
    // Empty when the data is no JPEG or has no profile segment; the first error then stands.
    const QByteArray withoutProfile = jpegWithoutIccProfile(data);
    if (withoutProfile.isEmpty())
        return;
    QString openError;
    QString secondError;
    const KorvoHDRExposureInfo second =
        readFrom(openExiv2Data(withoutProfile, openError), name, openError, &secondError);
    // A second failure leaves both `info` and the first error as they were.
    if (secondError.isEmpty()) {
        info = second;
        readError.clear();
    }
}

} // namespace

KorvoHDRExposureInfo readExposureInfoFromFile(const QString& path, QString* error)
{
    QString openError;
    QString readError;
    KorvoHDRExposureInfo info = readFrom(openExiv2File(path, openError), path, openError, &readError);
    // The file is read into memory only when Exiv2 failed on it; a file that cannot be opened
    // keeps the first error.
    if (!readError.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            retryWithoutProfile(file.readAll(), path, info, readError);
    }
    if (error)
        *error = readError;
    return info;
}

KorvoHDRExposureInfo readExposureInfoFromData(const QByteArray& data, const QString& name,
                                              QString* error)
{
    QString openError;
    QString readError;
    // Errors then start with "picture" instead of an empty name.
    const QString shown = name.isEmpty() ? QStringLiteral("picture") : name;
    KorvoHDRExposureInfo info = readFrom(openExiv2Data(data, openError), shown, openError, &readError);
    if (!readError.isEmpty())
        retryWithoutProfile(data, shown, info, readError);
    if (error)
        *error = readError;
    return info;
}
