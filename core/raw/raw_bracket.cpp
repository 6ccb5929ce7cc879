/*
 * Reads a raw bracket in two passes. readRawBracketInfo opens every file for metadata only, checks
 * each frame against the first (camera, mosaic size, filter pattern) and requires an exposure
 * time, so that the frames can be put on one relative exposure scale. readRawBracket then unpacks
 * the mosaics in parallel and checks that each file still matches what the first pass saw. On any
 * failure `error` names the file and false is returned.
 */
#include "core/raw/raw_bracket.h"

#include "core/common/parallel_rows.h"
#include "core/raw/raw_merge.h"

#include <atomic>

namespace korvohdr {

namespace {

QString cameraName(const RawFrameInfo& info)
{
    const QString name = (info.exposure.make() + QLatin1Char(' ') + info.exposure.model()).trimmed();
    // Falls back to a fixed phrase, so two frames with no make or model still compare equal and
    // messages never show an empty name.
    return name.isEmpty() ? QStringLiteral("an unnamed camera") : name;
}

bool checkAgainstFirst(const RawFrameInfo& first, const RawFrameInfo& other, QString& error)
{
    if (cameraName(first) != cameraName(other)) {
        error = QStringLiteral("%1: taken with %2, but %3 with %4; a raw bracket comes from one camera")
                    .arg(other.path, cameraName(other), first.path, cameraName(first));
        return false;
    }
    if (first.width != other.width || first.height != other.height) {
        error = QStringLiteral("%1: its mosaic is %2 x %3 photosites, but that of %4 is %5 x %6")
                    .arg(other.path).arg(other.width).arg(other.height)
                    .arg(first.path).arg(first.width).arg(first.height);
        return false;
    }
    if (first.cfa != other.cfa) {
        error = QStringLiteral("%1: its colour filter pattern is %2, but that of %3 is %4")
                    .arg(other.path, other.cfaText(), first.path, first.cfaText());
        return false;
    }
    return true;
}

} // namespace

bool readRawBracketInfo(const QStringList& paths, RawBracket& bracket, QString& error)
{
    const int n = int(paths.size());
    if (n < 2 || n > RawMosaicMerge::kMaxFrames) {
        error = QStringLiteral("A raw merge takes 2 to %1 raw frames; %2 given")
                    .arg(RawMosaicMerge::kMaxFrames).arg(n);
        return false;
    }
    // On failure the entries filled before the failing frame keep their values.
    bracket.infos.assign(size_t(n), RawFrameInfo());
    QList<KorvoHDRExposureInfo> exposures;
    for (int k = 0; k < n; ++k) {
        if (!isRawFile(paths[k])) {
            error = QStringLiteral("%1: not a camera raw file LibRaw reads (another kind of file, or "
                                   "a raw file damaged or truncated); a DNG is merged from raw "
                                   "frames only")
                        .arg(paths[k]);
            return false;
        }
        RawFrameInfo& info = bracket.infos[size_t(k)];
        // A null mosaic reads metadata only, so no photosite is unpacked until every frame has
        // passed its checks.
        if (!readRawFrame(paths[k], info, nullptr, error))
            return false;
        if (k > 0 && !checkAgainstFirst(bracket.infos[0], info, error))
            return false;
        if (!info.exposure.hasExposureTime()) {
            error = QStringLiteral("%1: its metadata gives no exposure time, which the raw merge "
                                   "needs to put the frames on one scale")
                        .arg(paths[k]);
            return false;
        }
        exposures.append(info.exposure);
    }
    QString reason;
    bracket.relativeExposures = KorvoHDRExposureInfo::relativeExposures(exposures, &reason);
    // relativeExposures signals failure by returning a list of another length, with the cause in
    // `reason`.
    if (bracket.relativeExposures.size() != n) {
        error = reason;
        return false;
    }
    return true;
}

bool readRawBracket(const QStringList& paths, RawBracket& bracket, QString& error)
{
    if (!readRawBracketInfo(paths, bracket, error))
        return false;
    const int n = int(paths.size());
    bracket.mosaics.clear();
    bracket.mosaics.resize(size_t(n));
    // One error slot per frame, so the workers never write the same string; the frame reported is
    // the first failing one in path order.
    std::vector<QString> errors(static_cast<size_t>(n));
    std::atomic<bool> failed{false};
    // Two at a time on a two-core machine: LibRaw unpacks on one core each.
    parallelForEach(n, [&](int k) {
        // Once any frame has failed, frames not yet started are skipped; frames already running
        // finish.
        if (failed.load())
            return;
        RawFrameInfo reread;
        QString& e = errors[size_t(k)];
        // The second read goes into a scratch info, so bracket.infos keeps the first pass's data.
        // A size or pattern that differs from it means the file was replaced between the passes.
        if (readRawFrame(paths[k], reread, &bracket.mosaics[size_t(k)], e)
            && (reread.width != bracket.infos[size_t(k)].width
                || reread.height != bracket.infos[size_t(k)].height
                || reread.cfa != bracket.infos[size_t(k)].cfa))
            e = QStringLiteral("%1: the file changed while it was read").arg(paths[k]);
        if (!e.isEmpty())
            failed.store(true);
    });
    for (const QString& e : errors) {
        if (!e.isEmpty()) {
            error = e;
            // Clearing drops every mosaic, which also releases the LibRaw sessions the mosaics
            // keep alive.
            bracket.mosaics.clear();
            return false;
        }
    }
    return true;
}

} // namespace korvohdr
