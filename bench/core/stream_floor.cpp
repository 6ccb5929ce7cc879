#include "stream_floor.h"

#include "core/common/cpu_features.h"
#include "core/common/parallel_rows.h"

#include <algorithm>

namespace {

template <int N>
void orRow(const QRgb* const* rows, int width, QRgb* out)
{
    for (int x = 0; x < width; ++x) {
        QRgb v = 0xFF000000u;
        for (int k = 0; k < N; ++k)
            v |= rows[k][x];
        out[x] = v;
    }
}

#if KORVOHDR_X86_DISPATCH
template <int N>
KORVOHDR_TARGET_AVX2 void orRowAvx2(const QRgb* const* rows, int width, QRgb* out)
{
    for (int x = 0; x < width; ++x) {
        QRgb v = 0xFF000000u;
        for (int k = 0; k < N; ++k)
            v |= rows[k][x];
        out[x] = v;
    }
}
#endif

using RowFunction = void (*)(const QRgb* const*, int, QRgb*);

template <int N>
RowFunction rowFunction()
{
#if KORVOHDR_X86_DISPATCH
    if (korvohdr::cpuHasAvx2())
        return orRowAvx2<N>;
#endif
    return orRow<N>;
}

} // namespace

void streamFloor(const QList<const QImage*>& exposures, QImage& result)
{
    const int n = int(exposures.size());
    const int width = result.width();
    RowFunction row = n == 2 ? rowFunction<2>() : n == 3 ? rowFunction<3>()
                    : n == 4 ? rowFunction<4>() : rowFunction<5>();
    uchar* const out = result.bits();
    const qsizetype stride = result.bytesPerLine();
    korvohdr::parallelForRows(result.height(), [&](int y0, int y1) {
        const QRgb* rows[5] = {};
        for (int y = y0; y < y1; ++y) {
            for (int k = 0; k < n; ++k)
                rows[k] = reinterpret_cast<const QRgb*>(exposures[k]->constScanLine(y));
            row(rows, width, reinterpret_cast<QRgb*>(out + y * stride));
        }
    }, std::max(1, (1 << 16) / std::max(1, width)));
}
