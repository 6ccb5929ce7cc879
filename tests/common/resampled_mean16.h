/*
 * Computes the 16-bit resampled mean pixel by pixel with plain loops: for each output row,
 * warpPositions says where every pixel falls in each exposure, that exposure is interpolated
 * there, and the rounded colour is weighted from hdrWeightTable16 and accumulated. Division by the
 * weight sum happens only after all exposures. The bounds and clamps use w and h, so every
 * exposure is read as if it were w by h.
 */
#ifndef KORVOHDR_TESTS_RESAMPLED_MEAN16_H
#define KORVOHDR_TESTS_RESAMPLED_MEAN16_H

// The 16-bit resampled mean by its definition, one pixel at a time: each
// exposure (8-bit words widened by 257, or 16-bit channels) interpolated in
// float at the position warpPositions gives, rounded, weighted by the 16-bit
// table, summed in exposure order; black where no exposure covers.

#include "core/common/bracket_placement.h"
#include "core/merge/hdr_combine16_cpu.h"
#include "core/common/warped_rows.h"

#include <QtGui/QImage>
#include <QtGui/QRgba64>

#include <algorithm>
#include <cstdint>
#include <vector>

// Each pixel's red, green and blue, row by row.
inline std::vector<quint16> resampledMean16(const QList<QImage>& exposures, const BracketPlacement& placement,
                                            int w, int h)
{
    // Indexed by max plus min of a pixel's three 16-bit channels, so indices run from 0 to 131070.
    const float* weightOf = hdrWeightTable16();
    const int unit = kWarpUnit;
    std::vector<quint16> out(size_t(w) * size_t(h) * 3);
    // Receive each pixel's source position for this row and exposure, in units of kWarpUnit per
    // pixel.
    std::vector<std::int32_t> ex(static_cast<size_t>(w)), ey(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        // Four floats per pixel: weighted red, green and blue sums, then the weight sum.
        std::vector<float> sums(size_t(w) * 4, 0.0f);
        for (int k = 0; k < int(exposures.size()); ++k) {
            const QImage& exposure = exposures[k];
            const bool deep = exposure.depth() == 64;
            warpPositions(placement.transforms[k], y, 0, w, ex.data(), ey.data());
            auto channels = [&](int x, int yy, float c[3]) {
                if (deep) {
                    const QRgba64 p = reinterpret_cast<const QRgba64*>(exposure.constScanLine(yy))[x];
                    c[0] = p.red();
                    c[1] = p.green();
                    c[2] = p.blue();
                } else {
                    const QRgb p = exposure.pixel(x, yy);
                    // Times 257 spans the same 0..65535 as 16-bit channels: 255 * 257 = 65535.
                    c[0] = float(qRed(p) * 257);
                    c[1] = float(qGreen(p) * 257);
                    c[2] = float(qBlue(p) * 257);
                }
            };
            for (int x = 0; x < w; ++x) {
                float value[3] = {0, 0, 0};
                const int px = ex[size_t(x)], py = ey[size_t(x)];
                // Covered only when the position rounds to a pixel inside the picture; otherwise
                // value stays black.
                if (px > -unit / 2 && px < w * unit - unit / 2 && py > -unit / 2 && py < h * unit - unit / 2) {
                    // Positions up to half a pixel outside clamp onto the edge pixel. With px =
                    // 2.25 * unit, ix is 2 and fx 0.25.
                    const int cx = std::clamp(px, 0, (w - 1) * unit), cy = std::clamp(py, 0, (h - 1) * unit);
                    const int ix = cx / unit, iy = cy / unit;
                    const float fx = float(cx % unit) / unit, fy = float(cy % unit) / unit;
                    float a[3], b[3], c[3], d[3];
                    channels(ix, iy, a);
                    channels(std::min(ix + 1, w - 1), iy, b);
                    channels(ix, std::min(iy + 1, h - 1), c);
                    channels(std::min(ix + 1, w - 1), std::min(iy + 1, h - 1), d);
                    for (int i = 0; i < 3; ++i) {
                        const float top = a[i] + (b[i] - a[i]) * fx;
                        const float lower = c[i] + (d[i] - c[i]) * fx;
                        // Rounded half up to a whole level before weighting; the value is never
                        // negative, so int() rounds correctly.
                        value[i] = float(int(top + (lower - top) * fy + 0.5f));
                    }
                }
                // An uncovered exposure still adds weightOf[0] with value 0. Pure red 65535 gives
                // index 65535.
                const float weight = weightOf[int(std::max({value[0], value[1], value[2]})
                                                  + std::min({value[0], value[1], value[2]}))];
                for (int i = 0; i < 3; ++i)
                    sums[size_t(x) * 4 + size_t(i)] = sums[size_t(x) * 4 + size_t(i)] + value[i] * weight;
                sums[size_t(x) * 4 + 3] = sums[size_t(x) * 4 + 3] + weight;
            }
        }
        for (int x = 0; x < w; ++x)
            for (int i = 0; i < 3; ++i) {
                // A zero weight sum gives NaN; std::max(0.0f, NaN) returns 0, so such a pixel
                // comes out black.
                const float v = sums[size_t(x) * 4 + size_t(i)] / sums[size_t(x) * 4 + 3] + 0.5f;
                out[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(i)] = quint16(std::min(65535.0f, std::max(0.0f, v)));
            }
    }
    return out;
}

#endif // KORVOHDR_TESTS_RESAMPLED_MEAN16_H
