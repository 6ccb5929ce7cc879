// The merge's algorithms fed arbitrary small brackets under every option:
// alignment models, fusion, ghost removal, 8 and 16 bits, two to nine
// exposures, the reference exposure. The pictures come straight from the
// bytes (the decoders have fuzz targets of their own): a four-byte header,
// then a base picture that the exposures show brighter and darker, shifted,
// or, with the header's "raw" bit, each exposure's pixels as they stand.

#include "fuzz/fuzz_app.h"

#include <KorvoHDRMerge.h>
#include <KorvoHDRMergeOptions.h>
#include <KorvoHDRMergeReport.h>

#include <QtGui/QImage>

#include <algorithm>
#include <cmath>

namespace {

struct Header {
    KorvoHDRMergeOptions options;
    bool sixteenBits = false;
    bool raw = false;
    int count = 2;
    int width = 1;
    int height = 1;
};

Header readHeader(const uint8_t* data)
{
    Header h;
    const uint8_t flags = data[0];
    h.options.setAlignImages(flags & 0x01);
    h.options.setAlignModel(KorvoHDRMergeOptions::AlignModel((flags >> 1) % 3));
    h.options.setMethod(flags & 0x08 ? KorvoHDRMergeOptions::Fusion : KorvoHDRMergeOptions::WeightedMean);
    h.options.setDeghost(flags & 0x10);
    h.sixteenBits = flags & 0x20;
    h.raw = flags & 0x40;
    h.count = 2 + data[1] % 8;
    // Beyond the count (and -1) to see the refusal too.
    h.options.setReferenceExposure(int(data[1] >> 3) % (h.count + 2) - 1);
    h.width = 1 + data[2] % 96;
    h.height = 1 + data[3] % 96;
    return h;
}

uint8_t byteAt(const uint8_t* data, size_t size, size_t i) { return size == 0 ? 0 : data[i % size]; }

QImage exposure(const Header& h, int k, const uint8_t* data, size_t size)
{
    QImage image(h.width, h.height, QImage::Format_RGB32);
    const size_t plane = size_t(h.width) * size_t(h.height) * 3;
    // Each exposure a stop apart, shifted by up to three pixels either way.
    const double gain = std::exp2(double(k) - double(h.count - 1) / 2.0);
    const int dx = int(byteAt(data, size, plane + size_t(2 * k)) % 7) - 3;
    const int dy = int(byteAt(data, size, plane + size_t(2 * k) + 1) % 7) - 3;
    for (int y = 0; y < h.height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < h.width; ++x) {
            int c[3];
            for (int ch = 0; ch < 3; ++ch) {
                if (h.raw) {
                    c[ch] = byteAt(data, size, (size_t(k) * plane) + (size_t(y) * size_t(h.width) + size_t(x)) * 3 + size_t(ch));
                } else {
                    const int sx = std::clamp(x + dx, 0, h.width - 1);
                    const int sy = std::clamp(y + dy, 0, h.height - 1);
                    const double base = byteAt(data, size, (size_t(sy) * size_t(h.width) + size_t(sx)) * 3 + size_t(ch));
                    c[ch] = int(std::min(255.0, base * gain));
                }
            }
            row[x] = qRgb(c[0], c[1], c[2]);
        }
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvohdrfuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const Header h = readHeader(data);
    QList<QImage> images;
    for (int k = 0; k < h.count; ++k)
        images.append(exposure(h, k, data + 4, size - 4));

    QImage result;
    QString error;
    KorvoHDRMergeReport report;
    const bool merged = h.sixteenBits ? KorvoHDRMerge::merge16(images, h.options, result, error, &report)
                                      : KorvoHDRMerge::merge(images, h.options, result, error, &report);
    // A merge either gives a picture of the first exposure's size or says why not.
    if (merged ? result.size() != images.first().size() : error.isEmpty())
        std::abort();
    return 0;
}
