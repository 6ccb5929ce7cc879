/*
 * Reads a bracket of exposure files in parallel, rejects a mix of camera raw files and ordinary
 * pictures, and orders the frames darkest first. readOne decodes each file and adds its EXIF info
 * and a sampled lightness. sortDarkestFirst orders the frames by the camera's relative exposures
 * when these give one value per frame, otherwise by lightness, and turns the camera values into
 * stops from the darkest. exposureSettingsText and stopsText format these values for display.
 */
#include "exposure_files.h"

#include <KorvoHDRImageFile.h>
#include <KorvoHDRRawMerge.h>

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QCoreApplication>
#include <QtCore/QtMath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Averages a grid of at most 96×96 pixels taken at the centres of equal cells, weighting red,
// green and blue 11, 16 and 5 out of 32 so the result stays in 0..255; an empty image gives 0.
double sampledLightness(const QImage& image)
{
    const int stepsX = qMin(image.width(), 96);
    const int stepsY = qMin(image.height(), 96);
    if (stepsX == 0 || stepsY == 0)
        return 0.0;
    double sum = 0.0;
    for (int j = 0; j < stepsY; ++j) {
        // E.g. height 480 with 96 rows samples y = 2, 7, 12, …, near the middle of each 5-pixel
        // band.
        const int y = int((j + 0.5) * image.height() / stepsY);
        for (int i = 0; i < stepsX; ++i) {
            const QRgb c = image.pixel(int((i + 0.5) * image.width() / stepsX), y);
            sum += (11 * qRed(c) + 16 * qGreen(c) + 5 * qBlue(c)) / 32.0;
        }
    }
    return sum / (double(stepsX) * stepsY);
}

struct ReadOutcome
{
    Exposure exposure;
    QString error;
};

ReadOutcome readOne(const QString& path)
{
    ReadOutcome out;
    out.exposure.path = path;
    // On a read failure the outcome holds the path and the error but no info or lightness.
    if (!KorvoHDRImageFile::read(path, out.exposure.image, out.error))
        return out;
    // Missing or unreadable EXIF only means the order comes from the pixels.
    out.exposure.info = KorvoHDRExposureInfo::fromFile(path);
    out.exposure.meanLightness = sampledLightness(out.exposure.image);
    return out;
}

} // namespace

bool readExposures(const QStringList& paths, QList<Exposure>& exposures, QString& error)
{
    // Decoding dominates opening a bracket; the exposures are decoded side by side.
    const QList<ReadOutcome> outcomes = QtConcurrent::blockingMapped<QList<ReadOutcome>>(paths, readOne);
    for (const ReadOutcome& outcome : outcomes) {
        // The first failure in path order is reported, and `exposures` is left as it was.
        if (!outcome.error.isEmpty()) {
            error = outcome.error;
            return false;
        }
    }
    // Raw files are developed by LibRaw, pictures come as the camera made
    // them: the two do not make one bracket.
    QString raw, picture;
    // Only the last raw path and the last picture path are kept; one of each is enough to name
    // both kinds in the message.
    for (const QString& path : paths)
        (KorvoHDRRawMerge::isRawFile(path) ? raw : picture) = path;
    if (!raw.isEmpty() && !picture.isEmpty()) {
        error = QCoreApplication::translate("StudioWindow",
                                            "%1 is a camera raw file, but %2 is not; a bracket is "
                                            "all raw files or all pictures.")
                    .arg(raw, picture);
        return false;
    }
    exposures.clear();
    for (const ReadOutcome& outcome : outcomes)
        exposures << outcome.exposure;
    return true;
}

void sortDarkestFirst(QList<Exposure>& exposures, QString* note)
{
    QList<KorvoHDRExposureInfo> infos;
    for (const Exposure& e : exposures)
        infos << e.info;
    QString reason;
    const QList<double> light = KorvoHDRExposureInfo::relativeExposures(infos, &reason);
    // When the library gives no value per frame, the order falls back to lightness and
    // stopsAboveDarkest becomes NaN.
    const bool fromCamera = light.size() == exposures.size();
    for (int i = 0; i < exposures.size(); ++i)
        exposures[i].stopsAboveDarkest = fromCamera ? light.at(i) : std::numeric_limits<double>::quiet_NaN();
    // A file dialog hands the files over in name order, which says nothing
    // about the light; the pixels do.
    std::stable_sort(exposures.begin(), exposures.end(), [fromCamera](const Exposure& a, const Exposure& b) {
        return fromCamera ? a.stopsAboveDarkest < b.stopsAboveDarkest : a.meanLightness < b.meanLightness;
    });
    if (fromCamera) {
        // Before this loop stopsAboveDarkest holds a linear ratio, after it stops: ratios 1, 4 and
        // 16 become 0, 2 and 4.
        const double darkest = exposures.isEmpty() ? 1.0 : exposures.first().stopsAboveDarkest;
        for (Exposure& e : exposures)
            e.stopsAboveDarkest = std::log2(e.stopsAboveDarkest / darkest);
    }
    if (note)
        *note = fromCamera ? QString() : reason;
}

QString exposureSettingsText(const KorvoHDRExposureInfo& info)
{
    QStringList parts;
    if (info.hasExposureTime()) {
        const double t = info.exposureTime();
        // E.g. 0.008 s shows as "1/125 s"; half a second or longer shows up to three significant
        // digits, e.g. "2 s".
        parts << (t < 0.5 ? QStringLiteral("1/%1 s").arg(qRound(1.0 / t))
                          : QStringLiteral("%1 s").arg(t, 0, 'g', 3));
    }
    if (info.hasFNumber())
        parts << QStringLiteral("f/%1").arg(info.fNumber(), 0, 'g', 3);
    if (info.hasIso())
        parts << QStringLiteral("ISO %1").arg(qRound(info.iso()));
    return parts.join(QStringLiteral(" · "));
}

QString stopsText(double stops)
{
    if (std::isnan(stops))
        return QString();
    // Avoids "-0.0" for the exposure the others are measured from.
    const double shown = std::abs(stops) < 0.05 ? 0.0 : stops;
    // E.g. 1.96 gives "+2.0 EV" and −0.03 gives "+0.0 EV"; negative values carry their own minus
    // sign.
    return QStringLiteral("%1%2 EV").arg(shown >= 0.0 ? QStringLiteral("+") : QString()).arg(shown, 0, 'f', 1);
}
