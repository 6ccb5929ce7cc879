#ifndef KORVOHDR_STUDIO_EXPOSURE_FILES_H
#define KORVOHDR_STUDIO_EXPOSURE_FILES_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

// One exposure of an opened bracket, as the photographer sees it (EXIF
// orientation applied), with what is known about how it was taken.
struct Exposure
{
    QString path;
    QImage image;
    // Shutter time in seconds; 0 when the file does not tell.
    double exposureSeconds = 0.0;
    // Mean lightness of a sample of pixels (0..255), the order when the
    // shutter times are not known.
    double meanLightness = 0.0;
};

// Reads every file; on the first that cannot be read returns false with
// `error` naming the file and the reason, and `exposures` untouched.
bool readExposures(const QStringList& paths, QList<Exposure>& exposures, QString& error);

// Darkest first, as the merge expects a bracket: by shutter time when every
// exposure has one, otherwise by lightness.
void sortDarkestFirst(QList<Exposure>& exposures);

// "1/125 s", "2 s", or an empty text when unknown.
QString shutterText(double seconds);
// Stops of light relative to `reference` ("+2.0 EV"); empty when either is unknown.
QString evText(double seconds, double referenceSeconds);

#endif // KORVOHDR_STUDIO_EXPOSURE_FILES_H
