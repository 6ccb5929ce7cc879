#include "cli/lightness_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Grey levels of 255 by which a longer exposure must be darker to contradict
// its EXIF: far above what noise or a cloud moves the mean of a whole frame,
// far below what a stop of light does (20 to 60 levels on real brackets).
constexpr double kContradictionLevels = 4.0;
constexpr int kSamplesPerSide = 256;

} // namespace

double sampledLightness(const QImage& picture)
{
    if (picture.isNull())
        return -1.0;
    const int stepX = std::max(1, picture.width() / kSamplesPerSide);
    const int stepY = std::max(1, picture.height() / kSamplesPerSide);
    double sum = 0.0;
    qint64 count = 0;
    for (int y = stepY / 2; y < picture.height(); y += stepY) {
        for (int x = stepX / 2; x < picture.width(); x += stepX) {
            const QRgb p = picture.pixel(x, y);
            sum += (11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) >> 5;
            ++count;
        }
    }
    return count > 0 ? sum / double(count) : -1.0;
}

LightnessVerdict checkLightnessOrder(const QList<double>& exposures, const QList<double>& lightness,
                                     const QStringList& names)
{
    LightnessVerdict verdict;
    const int n = int(exposures.size());
    verdict.order.resize(n);
    std::iota(verdict.order.begin(), verdict.order.end(), 0);
    if (lightness.size() != n || names.size() != n)
        return verdict;
    for (int i = 0; i < n && !verdict.contradicted; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (lightness[i] < 0.0 || lightness[j] < 0.0 || !(exposures[j] >= 2.0 * exposures[i]))
                continue;
            if (lightness[i] > lightness[j] + kContradictionLevels) {
                verdict.contradicted = true;
                verdict.warning = QStringLiteral(
                    "the EXIF of %1 and %2 contradicts their pixels (%2 recorded %3 EV more light "
                    "but is the darker picture); ordered by lightness, EV not shown")
                    .arg(names[i], names[j])
                    .arg(std::log2(exposures[j] / exposures[i]), 0, 'f', 1);
                break;
            }
        }
    }
    if (verdict.contradicted)
        std::stable_sort(verdict.order.begin(), verdict.order.end(),
                         [&](int a, int b) { return lightness[a] < lightness[b]; });
    return verdict;
}
