/*
 * Develops one raw file through a LibRaw session into a Qt picture. It sets the output parameters
 * and applies a DNG's BaselineExposure as a capped exposure shift. It then unpacks and processes
 * the file and copies LibRaw's interleaved 16-bit RGB bitmap into a QImage. Unless `depth` is 16
 * the picture is converted to 8 bits a channel, and it is tagged sRGB.
 */
#include "core/raw/raw_develop.h"

#include "core/raw/libraw_session.h"

#include <QtGui/QColorSpace>

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvohdr {

bool developRawFile(const QString& path, QImage& image, QString& error, int depth)
{
    LibRawSession session;
    if (!session.open(path) || !session.looksRaw()) {
        error = QStringLiteral("%1: %2").arg(path, session.errorText().isEmpty()
                                                       ? QStringLiteral("not a camera raw file LibRaw knows")
                                                       : session.errorText());
        return false;
    }
    libraw_output_params_t& p = session.raw().imgdata.params;
    p.use_camera_wb = 1;
    p.no_auto_bright = 1;
    p.output_bps = 16;
    p.output_color = 1; // sRGB
    // The power and the linear slope of the sRGB tone curve, as LibRaw's two gamma parameters.
    p.gamm[0] = 1.0 / 2.4;
    p.gamm[1] = 12.92;
    // A merged DNG holds its light at the darkest frame's scale and says by
    // how many stops to brighten it (BaselineExposure), as raw developers do;
    // LibRaw leaves that to its caller. Highlights are kept from clipping.
    const float baseline = session.raw().imgdata.color.dng_levels.baseline_exposure;
    // Only a plausible positive value is applied, and the linear gain is capped at 8: a baseline
    // of 2 gives a shift of 4, while one of 3.5 would give about 11.3 and is held at 8.
    if (baseline > 0.01f && baseline < 10.f) {
        p.exp_correc = 1;
        p.exp_shift = std::min(8.f, std::exp2(baseline));
        p.exp_preser = 1.f;
    }
    if (!session.unpack() || !session.process()) {
        error = QStringLiteral("%1: %2").arg(path, session.errorText());
        return false;
    }
    int code = LIBRAW_SUCCESS;
    // The bitmap comes from LibRaw's allocator, so the deleter hands it back with dcraw_clear_mem
    // on every return path.
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> developed(
        session.raw().dcraw_make_mem_image(&code), &LibRaw::dcraw_clear_mem);
    if (!developed || code != LIBRAW_SUCCESS || developed->type != LIBRAW_IMAGE_BITMAP
        || developed->colors != 3 || developed->bits != 16) {
        error = QStringLiteral("%1: LibRaw could not develop it (%2)")
                    .arg(path, QString::fromLatin1(libraw_strerror(code)));
        return false;
    }
    const int width = developed->width, height = developed->height;
    QImage result(width, height, QImage::Format_RGBX64);
    if (result.isNull()) {
        error = QStringLiteral("%1: not enough memory for the developed picture").arg(path);
        return false;
    }
    const auto* source = reinterpret_cast<const quint16*>(developed->data);
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgba64*>(result.scanLine(y));
        // Rows are packed at three 16-bit samples per pixel, width x 3 samples per row; alpha is
        // set opaque.
        const quint16* in = source + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x, in += 3)
            out[x] = QRgba64::fromRgba64(in[0], in[1], in[2], 0xffff);
    }
    // Frees LibRaw's bitmap before the conversion below allocates another picture.
    developed.reset();
    if (depth != 16) {
        result = result.convertToFormat(QImage::Format_RGB32);
        if (result.isNull()) {
            error = QStringLiteral("%1: not enough memory for the developed picture").arg(path);
            return false;
        }
    }
    result.setColorSpace(QColorSpace(QColorSpace::SRgb));
    image = std::move(result);
    return true;
}

} // namespace korvohdr
