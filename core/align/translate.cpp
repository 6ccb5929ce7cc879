/*
 * Shifts a picture of 32-bit words by whole pixels into a new ARGB32 image of the same size that
 * the caller owns and deletes: source pixel (x, y) lands at (x + dx, y + dy), the rest becomes 0,
 * and rows are filled in parallel bands. Returns null when memory runs out.
 */
#include "core/align/mtb_align.h"

#include "core/common/parallel_rows.h"

#include <algorithm>
#include <cstring>
#include <new>

QImage* translateImage(const QImage& source, int dx, int dy)
{
    const int w = source.width();
    const int h = source.height();
    QImage* target = new (std::nothrow) QImage(w, h, QImage::Format_ARGB32);
    if (!target)
        return nullptr;
    // A null image of non-zero size means its pixels could not be allocated.
    if (target->isNull() && w > 0 && h > 0) {
        delete target;
        return nullptr;
    }
    if (w == 0 || h == 0)
        return target;

    // Source columns [x0, x1) land inside the target; every other target
    // pixel is uncovered and becomes 0. Each target word is written once.
    const int x0 = std::max(0, -dx);
    const int x1 = std::min(w, w - dx);
    uchar* const bits = target->bits();
    const qsizetype stride = target->bytesPerLine();
    korvohdr::parallelForRows(h, [&](int ty0, int ty1) {
        for (int ty = ty0; ty < ty1; ++ty) {
            QRgb* dst = reinterpret_cast<QRgb*>(bits + ty * stride);
            const int y = ty - dy;
            if (y < 0 || y >= h || x0 >= x1) {
                std::memset(dst, 0, size_t(w) * sizeof(QRgb));
                continue;
            }
            const QRgb* src = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            // Example: w = 10, dx = 3 gives x0 = 0, x1 = 7, so three zero words, seven copied,
            // none after; dx = -3 gives x0 = 3, x1 = 10, so none, seven copied, three zero.
            std::memset(dst, 0, size_t(x0 + dx) * sizeof(QRgb));
            std::memcpy(dst + x0 + dx, src + x0, size_t(x1 - x0) * sizeof(QRgb));
            std::memset(dst + x1 + dx, 0, size_t(w - (x1 + dx)) * sizeof(QRgb));
        }
    }, std::max(1, (1 << 15) / w));
    return target;
}
