/*
 * Turns a QImage into a Bayer raw frame twice its width and height, then hands it to writeDng row
 * by row. Each source pixel becomes a 2 x 2 cell. Even raw rows take red then green, and odd rows
 * take green then blue, in the {0, 1, 1, 2} cfa order set on the frame. Each channel byte goes
 * through a 256-entry gamma table that maps 0..255 onto the range from the black level of 512 to
 * the white level of 16383.
 */
#include "core/raw/synthetic_raw.h"

#include "core/raw/dng_writer.h"

#include <algorithm>
#include <cmath>

namespace korvohdr {

bool writeSyntheticRawFrame(const QString& path, const QImage& picture,
                            const KorvoHDRExposureInfo& exposure, double gamma, QString& error)
{
    if (picture.isNull()) {
        error = QStringLiteral("%1: no picture to write").arg(path);
        return false;
    }
    // Format_RGB32 makes every scan line an array of QRgb, which the row callback reads through a
    // cast.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    RawFrameInfo info;
    info.path = path;
    info.width = 2 * rgb.width();
    info.height = 2 * rgb.height();
    info.cfa = {0, 1, 1, 2};
    info.black.fill(512.f);
    info.white = 16383.f;
    // XYZ (D65) to linear sRGB: the camera sees sRGB's primaries, and its
    // neutral is (1, 1, 1).
    info.colorMatrix = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f,
                        0.0557f, -0.2040f, 1.0570f};
    info.exposure = exposure;
    if (info.exposure.make().isEmpty())
        info.exposure.setMake(QStringLiteral("KorvoHDR"));
    if (info.exposure.model().isEmpty())
        info.exposure.setModel(QStringLiteral("Synthetic"));

    std::uint16_t level[256];
    for (int v = 0; v < 256; ++v)
        level[v] = std::uint16_t(std::lround(512.0 + 15871.0 * std::pow(v / 255.0, gamma)));
    // writeDng asks for blocks of raw rows: first is the raw row index, count is how many rows,
    // and rows is a buffer of count * width samples. Returning true lets the write go on.
    return writeDng(path, info, [&](int first, int count, std::uint16_t* rows) {
        for (int r = 0; r < count; ++r) {
            const int y = first + r;
            // Two raw rows share one source line, so y / 2 picks it, and x / 2 picks the pixel for
            // each pair of samples.
            const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y / 2));
            std::uint16_t* out = rows + std::size_t(r) * std::size_t(info.width);
            for (int x = 0; x < info.width; x += 2) {
                const QRgb p = in[x / 2];
                if ((y & 1) == 0) {
                    out[x] = level[qRed(p)];
                    out[x + 1] = level[qGreen(p)];
                } else {
                    out[x] = level[qGreen(p)];
                    out[x + 1] = level[qBlue(p)];
                }
            }
        }
        return true;
    }, error);
}

} // namespace korvohdr
