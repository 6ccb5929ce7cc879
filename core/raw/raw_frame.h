#ifndef KORVOHDR_RAW_FRAME_H
#define KORVOHDR_RAW_FRAME_H

// One camera raw frame as LibRaw reads it: the photosites of the visible area
// (one 16-bit value each, before demosaicing) and what a raw merge and a DNG
// need to know about them: the 2 x 2 colour filter pattern, black and white
// levels, the camera's colour matrix, the white balance it recorded and the
// exposure.

#include <KorvoHDRExposureInfo.h>

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <memory>

namespace korvohdr {

struct RawFrameInfo
{
    QString path;
    int width = 0;
    int height = 0;
    // Colour of the photosites at (0,0), (0,1), (1,0), (1,1): 0 red, 1 green,
    // 2 blue (the DNG CFAPattern codes).
    std::array<std::uint8_t, 4> cfa{};
    // Black level of each of those four positions, and the level at which the
    // sensor clips.
    std::array<float, 4> black{};
    float white = 0.f;
    // XYZ to camera under `illuminant` (an EXIF LightSource code, 21 = D65),
    // row by row (DNG ColorMatrix1); all zero when unknown.
    std::array<float, 9> colorMatrix{};
    int illuminant = 21;
    // The camera's neutral in its own values (DNG AsShotNeutral), green 1.
    std::array<float, 3> asShotNeutral{1.f, 1.f, 1.f};
    float focalLength = 0.f;
    // Stops by which a developer brightens the values by default (DNG
    // BaselineExposure): a merge stores its values at the darkest frame's
    // scale and is shown as bright as its median frame.
    float baselineExposure = 0.f;
    // EXIF orientation (1 upright, 3, 6, 8).
    int orientation = 1;
    KorvoHDRExposureInfo exposure;

    // "RGGB" and the like, for messages.
    QString cfaText() const;
};

// The visible photosites, row by row, `pitch` values apart: in memory of
// their own, or still in the LibRaw object that unpacked them (kept alive
// here), which spares a copy of every frame.
struct RawMosaic
{
    int width = 0;
    int height = 0;
    std::size_t pitch = 0;
    std::uint16_t* base = nullptr;
    std::unique_ptr<std::uint16_t[]> owned;
    std::shared_ptr<void> keeper;

    bool isNull() const { return base == nullptr; }
    std::uint16_t* row(int y) { return base + std::size_t(y) * pitch; }
    const std::uint16_t* row(int y) const { return base + std::size_t(y) * pitch; }
    bool allocate(int w, int h);
};

// True when the file's bytes are a raw file LibRaw can open (by content: the
// name's extension is not looked at). Pictures that Qt reads as pictures
// (JPEG, PNG, ordinary TIFF) are not raw.
bool isRawFile(const QString& path);

// The exposure data of a raw file (shutter, aperture, ISO, capture time,
// camera, lens) as LibRaw reads it; false when the file is not a raw file.
bool readRawExposure(const QString& path, KorvoHDRExposureInfo& exposure);

// The size of a raw file's visible mosaic (info.width, info.height) and its
// exposure, whatever the kind of raw file; false when it is not one.
bool readRawFrameSize(const QString& path, RawFrameInfo& info);

// Reads a frame's metadata and, when `mosaic` is not null, its photosites.
// Refuses, with `error` naming the file, what cannot be merged as a mosaic:
// not a raw file, a camera LibRaw does not know, a damaged or truncated file,
// a linear (demosaiced) DNG, a sensor without a 2 x 2 colour filter pattern.
// One LibRaw object per call: safe on several threads at once.
bool readRawFrame(const QString& path, RawFrameInfo& info, RawMosaic* mosaic, QString& error);

} // namespace korvohdr

#endif // KORVOHDR_RAW_FRAME_H
