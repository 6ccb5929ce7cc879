#ifndef KORVOHDREXPOSUREINFO_H
#define KORVOHDREXPOSUREINFO_H

// What the camera recorded about one exposure: shutter time, aperture, ISO,
// exposure compensation, when it was taken, and with what. Read from a
// picture's EXIF; every value may be unknown (hasX() says), and a file without
// EXIF gives an info for which nothing is known.

#include "KorvoHDRGlobal.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QString>

class KorvoHDRExposureInfoData;

class KORVOHDRCORE_EXPORT KorvoHDRExposureInfo
{
public:
    KorvoHDRExposureInfo();
    KorvoHDRExposureInfo(const KorvoHDRExposureInfo& other);
    KorvoHDRExposureInfo& operator=(const KorvoHDRExposureInfo& other);
    ~KorvoHDRExposureInfo();

    // Reads the EXIF of a picture file (JPEG, PNG, TIFF, WebP and the other
    // formats Exiv2 knows). When the file cannot be parsed, `error` (when not
    // null) names it and says why, and the info knows nothing; a file that
    // simply carries no EXIF is no error.
    static KorvoHDRExposureInfo fromFile(const QString& path, QString* error = nullptr);

    // The same from a file's bytes; `name` stands for the file in messages.
    // Safe on any bytes (the entry point for fuzzing).
    static KorvoHDRExposureInfo fromData(const QByteArray& data, const QString& name = QString(),
                                         QString* error = nullptr);

    // The file (or name) the info was read from.
    QString fileName() const;
    void setFileName(const QString& fileName);

    // True when no exposure value, date or camera is known.
    bool isNull() const;

    // Shutter time in seconds.
    bool hasExposureTime() const;
    double exposureTime() const;
    void setExposureTime(double seconds);

    // Aperture as an f-number (8 for f/8).
    bool hasFNumber() const;
    double fNumber() const;
    void setFNumber(double fNumber);

    // ISO sensitivity.
    bool hasIso() const;
    double iso() const;
    void setIso(double iso);

    // Exposure compensation set on the camera, in EV.
    bool hasExposureBias() const;
    double exposureBias() const;
    void setExposureBias(double ev);

    // When the picture was taken (DateTimeOriginal, with SubSecTimeOriginal's
    // milliseconds and OffsetTimeOriginal's zone when present; local time
    // otherwise).
    bool hasCaptureTime() const;
    QDateTime captureTime() const;
    void setCaptureTime(const QDateTime& time);

    // Camera maker, model and lens; empty when unknown.
    QString make() const;
    void setMake(const QString& make);
    QString model() const;
    void setModel(const QString& model);
    QString lens() const;
    void setLens(const QString& lens);

    // The program that wrote the file (EXIF Software); empty when unknown.
    // KorvoHDR's own results say "KorvoHDR ...".
    QString software() const;
    void setSoftware(const QString& software);

    // The light the frame gathered, t × ISO / N², with an unknown ISO or
    // f-number counted as 1; unknown (hasRelativeExposure() false) without an
    // exposure time. Compare frames through relativeExposures(), which checks
    // that the unknowns are the same for every frame.
    bool hasRelativeExposure() const;
    double relativeExposure() const;

    // The exposure value at ISO 100, log2(N² / t) - log2(ISO / 100), with an
    // unknown f-number or ISO left out of the formula; NaN without an exposure time.
    double exposureValue() const;

    // The relative exposures of a bracket, comparable with one another: an ISO
    // or f-number unknown for every frame counts as equal across it. Empty when
    // they cannot be compared (a frame without exposure time, or ISO or
    // f-number known for some frames only); `reason` then says why in one
    // sentence naming the first such file.
    static QList<double> relativeExposures(const QList<KorvoHDRExposureInfo>& bracket,
                                           QString* reason = nullptr);

    // The frames' indices from darkest to brightest by relative exposure, equal
    // exposures in their given order; the given order (0, 1, ...) when
    // relativeExposures() cannot compare them, with `reason` set.
    static QList<int> darkestToBrightest(const QList<KorvoHDRExposureInfo>& bracket,
                                         QString* reason = nullptr);

    bool operator==(const KorvoHDRExposureInfo& other) const;
    bool operator!=(const KorvoHDRExposureInfo& other) const { return !(*this == other); }

private:
    QSharedDataPointer<KorvoHDRExposureInfoData> d;
};

#endif // KORVOHDREXPOSUREINFO_H
