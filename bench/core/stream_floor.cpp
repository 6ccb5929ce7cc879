/*
 * Measures the lowest possible merge time by running one pass that ORs the matching 32-bit pixel
 * of every exposure into the result. streamFloor picks a row kernel by exposure count and
 * processor, then cuts the rows into equal bands: the calling thread takes the first band and one
 * std::thread takes each of the others, and all are joined before it returns. Bands read the
 * exposures and write only their own rows of the result, so they share no writable state. The
 * exposures are read as QRgb words up to the result's width, so they must be at least the result's
 * size in 32 bits.
 */
#include "stream_floor.h"

#include <QtCore/QThread>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Written once, compiled twice: the baseline, and an AVX2 build that the
// compiler vectorises as wide as the merge's own AVX2 code.
#define KORVOHDR_FLOOR_ROW                                                                         \
    for (int x = 0; x < width; ++x) {                                                              \
        QRgb v = 0xFF000000u;                                                                      \
        for (int k = 0; k < N; ++k)                                                                \
            v |= rows[k][x];                                                                       \
        out[x] = v;                                                                                \
    }

// Portable kernel; N is a template constant so the inner loop over exposures has a fixed trip
// count the compiler can unroll.
template <int N>
void orRow(const QRgb* const* rows, int width, QRgb* out)
{
    KORVOHDR_FLOOR_ROW
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loop body compiled for AVX2 only; it is reached only through rowFunction after a
// runtime check, so machines without AVX2 never execute it.
template <int N>
__attribute__((target("avx2"))) void orRowAvx2(const QRgb* const* rows, int width, QRgb* out)
{
    KORVOHDR_FLOOR_ROW
}
#endif

using RowFunction = void (*)(const QRgb* const*, int, QRgb*);

// Picks the AVX2 instantiation when the running processor reports AVX2, otherwise the portable
// one; on non-GCC or non-x86-64 builds only the portable one exists.
template <int N>
RowFunction rowFunction()
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return orRowAvx2<N>;
#endif
    return orRow<N>;
}

} // namespace

void streamFloor(const QList<QImage>& exposures, QImage& result)
{
    const int n = int(exposures.size());
    const int width = result.width();
    const int height = result.height();
    // Counts 2 to 8 get their own instantiation; every other count uses the one for 9, which reads
    // rows[0..8].
    const RowFunction row = n == 2 ? rowFunction<2>() : n == 3 ? rowFunction<3>()
                          : n == 4 ? rowFunction<4>() : n == 5 ? rowFunction<5>()
                          : n == 6 ? rowFunction<6>() : n == 7 ? rowFunction<7>()
                          : n == 8 ? rowFunction<8>() : rowFunction<9>();
    uchar* const out = result.bits();
    const qsizetype stride = result.bytesPerLine();
    auto band = [&](int y0, int y1) {
        // Nine slots cover the largest instantiation; each band has its own array, so threads
        // never share row pointers.
        const QRgb* rows[9] = {};
        for (int y = y0; y < y1; ++y) {
            for (int k = 0; k < n; ++k)
                rows[k] = reinterpret_cast<const QRgb*>(exposures[k].constScanLine(y));
            row(rows, width, reinterpret_cast<QRgb*>(out + y * stride));
        }
    };
    // Never more threads than rows and never fewer than one. Example: height 10 with 4 threads
    // gives chunk 3 and bands 0–3, 3–6, 6–9 and 9–10; with 6 threads, chunk 2, the last band is
    // 10–10 and does nothing.
    const int threads = std::max(1, std::min(QThread::idealThreadCount(), height));
    const int chunk = (height + threads - 1) / threads;
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(band, std::min(height, t * chunk), std::min(height, (t + 1) * chunk));
    // The calling thread does band 0 itself rather than idling while the workers run.
    band(0, std::min(height, chunk));
    for (std::thread& worker : workers)
        worker.join();
}
