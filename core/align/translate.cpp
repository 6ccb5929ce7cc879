#include "core/align/mtb_align.h"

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
    if (target->isNull() && w > 0 && h > 0) {
        delete target;
        return nullptr;
    }
    target->fill(0u);

    const int x0 = std::max(0, -dx);          // first source column whose target is inside
    const int x1 = std::min(w, w - dx);       // one past the last
    const int y0 = std::max(0, -dy);
    const int y1 = std::min(h, h - dy);
    if (x0 >= x1)
        return target;
    for (int y = y0; y < y1; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(target->scanLine(y + dy));
        std::memcpy(dst + x0 + dx, src + x0, size_t(x1 - x0) * sizeof(QRgb));
    }
    return target;
}
