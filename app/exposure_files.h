#ifndef KORVOHDR_STUDIO_EXPOSURE_FILES_H
#define KORVOHDR_STUDIO_EXPOSURE_FILES_H

#include <KorvoHDRExposureInfo.h>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

// One exposure of an opened bracket, as the photographer sees it (upright, in
// its colour profile), with what the camera recorded about it.
struct Exposure
{
    QString path;
    QImage image;
    KorvoHDRExposureInfo info;
    // Mean lightness of a sample of pixels (0..255): the order when the
    // camera's data cannot order the bracket.
    double meanLightness = 0.0;
    // Light gathered relative to the darkest exposure, in stops; NaN when unknown.
    double stopsAboveDarkest = 0.0;
};

// Reads every file; on the first that cannot be read returns false with
// `error` naming the file and the reason, and `exposures` untouched.
bool readExposures(const QStringList& paths, QList<Exposure>& exposures, QString& error);

// Darkest first, as the merge expects a bracket: by the light each frame
// gathered (shutter time, aperture, ISO) when the EXIF tells it for all of
// them, otherwise by lightness, with `note` saying why.
void sortDarkestFirst(QList<Exposure>& exposures, QString* note = nullptr);

// "1/125 s · f/8 · ISO 100", or an empty text when the camera told nothing.
QString exposureSettingsText(const KorvoHDRExposureInfo& info);
// "+2.0 EV" for the difference of two exposures in stops; empty when unknown.
QString stopsText(double stops);

#endif // KORVOHDR_STUDIO_EXPOSURE_FILES_H
