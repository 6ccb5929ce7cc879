#ifndef KORVOHDRRAWMERGE_H
#define KORVOHDRRAWMERGE_H

// Camera raw files (CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG and the others
// LibRaw knows): recognised by their content, merged as mosaics in linear
// light into one DNG, or developed into an RGB picture for the ordinary merge.

#include "KorvoHDRExposureInfo.h"
#include "KorvoHDRGlobal.h"
#include "KorvoHDRMergeOptions.h"
#include "KorvoHDRMergeReport.h"

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

class KORVOHDRCORE_EXPORT KorvoHDRRawMerge
{
public:
    // True when the file's bytes are a camera raw file LibRaw reads (the
    // extension is not looked at). JPEG, PNG and ordinary TIFF files are not.
    static bool isRawFile(const QString& path);

    // The photosites of a raw file's mosaic (width and height of its visible
    // area, as stored, before any turn); invalid when it is not a raw file.
    static QSize mosaicSize(const QString& path);

    // Merges two to sixteen raw frames of one camera into the DNG `dngPath`
    // (written whole or not at all). The frames' exposures come from their
    // metadata; their order picks the alignment's reference (the first) and
    // the frame whose metadata the DNG keeps (the median), so give them
    // darkest first (KorvoHDRExposureInfo::darkestToBrightest). With
    // options.alignImages(), frames are moved by whole pairs of photosites,
    // which keeps the colour filter pattern in phase. Refused, with `error`
    // naming the file: a file that is not raw, damaged or truncated, of a
    // camera LibRaw does not know, a linear (demosaiced) DNG, frames of
    // different cameras, sizes or filter patterns, a frame without its
    // exposure time. The report gives the offsets (in photosites) and the
    // milliseconds of alignment (AlignStage) and of merging and writing
    // (CombineStage).
    static bool mergeToDng(const QStringList& paths, const KorvoHDRMergeOptions& options,
                           const QString& dngPath, QString& error,
                           KorvoHDRMergeReport* report = nullptr);

    // Writes a picture as the raw frame a camera would have recorded of it,
    // for synthetic raw brackets (korvohdr generate --raw) and tests: each
    // pixel becomes a 2 x 2 cell of an RGGB mosaic, twice the picture's width
    // and height, whose values are the pixel's linear light (its values
    // undone with `gamma`) between a black level of 512 and a white level of
    // 16383, so that a white pixel is clipped; the camera's primaries are
    // sRGB's. Written as a DNG with the metadata of `exposure`.
    static bool writeSyntheticRaw(const QString& path, const QImage& picture,
                                  const KorvoHDRExposureInfo& exposure, QString& error,
                                  double gamma = 2.2);

    // Develops a raw file with LibRaw: the camera's white balance, no
    // automatic brightening, sRGB. `depth` 16 gives QImage::Format_RGBX64,
    // 8 gives Format_RGB32; the picture carries the sRGB colour space.
    static bool develop(const QString& path, QImage& image, QString& error, int depth = 16);
};

#endif // KORVOHDRRAWMERGE_H
