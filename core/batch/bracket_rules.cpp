/*
 * Holds the frame tests the grouper applies and the choice of a group's exposures: a fixed reading
 * order, camera and exposure matching, and an even spread over the ordered group.
 */
#include "core/batch/bracket_rules.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace korvohdr::batch {

bool readsBefore(const KorvoHDRBatchFrame& a, const KorvoHDRBatchFrame& b)
{
    const bool aTimed = a.captureTime.isValid();
    const bool bTimed = b.captureTime.isValid();
    // Timed frames sort before untimed ones.
    if (aTimed != bTimed)
        return aTimed;
    if (aTimed && a.captureTime != b.captureTime)
        return a.captureTime < b.captureTime;
    const QString aName = QFileInfo(a.path).fileName();
    const QString bName = QFileInfo(b.path).fileName();
    if (aName != bName)
        return aName < bName;
    return a.path < b.path;
}

bool sameCamera(const KorvoHDRBatchFrame& a, const KorvoHDRBatchFrame& b)
{
    return a.make.trimmed() == b.make.trimmed() && a.model.trimmed() == b.model.trimmed();
}

bool sameExposure(double a, double b, double ev)
{
    // A zero, negative or NaN exposure is unknown and never matches.
    if (!(a > 0.0) || !(b > 0.0))
        return false;
    // A hair of slack: exposures a sixth of a stop apart, as cameras round
    // them, must count as the same.
    return std::abs(std::log2(a / b)) <= ev + 1e-9;
}

QList<int> pickExposures(const QList<KorvoHDRBatchFrame>& frames, int most)
{
    QList<int> order(frames.size());
    std::iota(order.begin(), order.end(), 0);
    const bool allKnown = std::all_of(frames.begin(), frames.end(), [](const KorvoHDRBatchFrame& f) {
        return f.relativeExposure > 0.0;
    });
    // A single unknown exposure leaves the whole group in capture order.
    if (allKnown) {
        std::stable_sort(order.begin(), order.end(), [&frames](int a, int b) {
            return frames[a].relativeExposure < frames[b].relativeExposure;
        });
    }
    const int n = int(order.size());
    // With `most` below 2 and too many frames, only the first `most` are kept (none for 0 or
    // less).
    if (n <= most || most < 2)
        return n <= most ? order : order.mid(0, std::max(most, 0));
    QList<int> picked;
    for (int i = 0; i < most; ++i)
        picked.append(order[int(std::lround(double(i) * (n - 1) / (most - 1)))]);
    return picked;
}

} // namespace korvohdr::batch
