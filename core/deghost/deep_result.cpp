/*
 * Runs ghost removal on a 16-bit merge by rounding it to an 8-bit copy, letting removeGhosts find
 * and fill the moving regions on that copy, then moving each treated 16-bit pixel by what its
 * 8-bit value moved. The copy's mask decides which pixels change, so every pixel the mask leaves
 * at 0 keeps all its bits. `result` is written only after removeGhosts succeeds, which is why a
 * failure leaves it unchanged.
 */
#include "core/deghost/deep_result.h"

#include "core/common/parallel_rows.h"

#include <QtGui/QRgba64>

#include <algorithm>

namespace {

inline int toByte(quint16 v)
{
    // Rounds to the nearest byte: 128 gives (32640 + 32767) / 65535 = 0, 129 gives 1, and 65535
    // gives 255.
    return (int(v) * 255 + 32767) / 65535;
}

inline quint16 movedBy(quint16 v, int before, int after)
{
    // Adds the byte's change times 257, clamped: 30000 rounds to 117, so a filled byte of 120
    // gives 30000 + 3 * 257 = 30771.
    return quint16(std::clamp(int(v) + (after - before) * 257, 0, 65535));
}

} // namespace

bool removeGhostsDeep(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                      int reference, QImage& result, DeghostOutcome* outcome, bool fused)
{
    const int width = result.width();
    const int height = result.height();
    // The 8-bit copy that removeGhosts treats; it keeps the filled values that the second pass
    // reads back.
    QImage rounded(width, height, QImage::Format_RGB32);
    if (rounded.isNull())
        return false;
    korvohdr::parallelForRows(height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            // The result's rows read as 64-bit pixels: the merge must be in a 16-bit four-channel
            // format.
            const QRgba64* deep = reinterpret_cast<const QRgba64*>(result.constScanLine(y));
            QRgb* shallow = reinterpret_cast<QRgb*>(rounded.scanLine(y));
            for (int x = 0; x < width; ++x)
                shallow[x] = qRgb(toByte(deep[x].red()), toByte(deep[x].green()),
                                  toByte(deep[x].blue()));
        }
    }, 16);

    DeghostOutcome found;
    if (!removeGhosts(exposures, placement, reference, rounded, &found, fused))
        return false;
    // With no region the copy was not changed, so the 16-bit values need no pass.
    if (found.regions > 0) {
        const QImage& mask = found.motionMask;
        korvohdr::parallelForRows(height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const uchar* treated = mask.constScanLine(y);
                const QRgb* shallow = reinterpret_cast<const QRgb*>(rounded.constScanLine(y));
                QRgba64* deep = reinterpret_cast<QRgba64*>(result.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    // The mask is nonzero across the feather too, so feathered pixels move by
                    // their partly blended bytes.
                    if (!treated[x])
                        continue;
                    QRgba64& p = deep[x];
                    p = QRgba64::fromRgba64(movedBy(p.red(), toByte(p.red()), qRed(shallow[x])),
                                            movedBy(p.green(), toByte(p.green()), qGreen(shallow[x])),
                                            movedBy(p.blue(), toByte(p.blue()), qBlue(shallow[x])),
                                            p.alpha());
                }
            }
        }, 16);
    }
    if (outcome)
        *outcome = found;
    return true;
}
