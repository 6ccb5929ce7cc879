#ifndef KORVOHDR_CAMERA_BRACKET_H
#define KORVOHDR_CAMERA_BRACKET_H

#include <KorvoHDRExposureInfo.h>

#include <QtCore/QJsonArray>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <QtGui/QImage>

// A bracket as the camera shot it: the exposures decoded side by side, put in
// order from darkest to brightest by their EXIF (unless the typed order is
// asked for or the EXIF cannot say), in one colour profile.
struct CameraBracket
{
    // In the order used, which the offsets and the output refer to.
    QStringList paths;
    QList<KorvoHDRExposureInfo> exposures;
    QList<QImage> images;
    // One line each, empty when there is nothing to say: why the typed order
    // stands, and which exposures were converted to the first one's profile.
    QString orderNote;
    QString colourNote;
    // The EXIF exposures contradict the pixels: ordered by lightness, and
    // no EV above the darkest is shown.
    bool exifContradicted = false;

    // The median exposure, whose metadata the output takes over.
    QString referencePath() const { return paths.value((paths.size() - 1) / 2); }
};

// Reads the exposures (at 16 bits where the files hold them and `depth` is
// 16); on failure `error` names the first file that could not be read.
// `prepareAlignment`: each exposure's alignment work is done as soon as it
// is decoded, beside the decoding of the others, a JPEG's from each band of rows
// as it is decoded (KorvoHDRImageFile::readPreparingAlignment).
bool readCameraBracket(const QStringList& typedPaths, bool keepOrder, int depth,
                       CameraBracket& bracket, QString& error, bool prepareAlignment = false);

// Per exposure, in the order used: its file, exposure time, f-number, ISO and
// EV above the darkest; null where unknown.
QJsonArray exposuresJson(const CameraBracket& bracket);

// "1/250 s  f/8  ISO 100  +2.0 EV" for exposure k; "?" for what is unknown.
QString exposureSummary(const CameraBracket& bracket, int k);

#endif // KORVOHDR_CAMERA_BRACKET_H
