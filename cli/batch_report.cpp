/*
 * Turns one group's outcome into a listing for people and into a JSON object, counts outcomes for
 * the closing summary and the exit status, and draws a progress line on stderr that is rewritten
 * in place. printGroup and groupJson each read a single GroupOutcome. BatchTally::add is fed one
 * outcome at a time, and ok, json and text read the totals afterwards. ProgressLine keeps a clock
 * and the width it last drew, so update can limit how often it redraws and overwrite the old text,
 * and clear can blank it.
 */
#include "cli/batch_report.h"

#include "cli/align_model_text.h"
#include "cli/merge_method.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>

#include <cmath>
#include <cstdio>

namespace {

QString exposureTimeText(const KorvoHDRExposureInfo& exif)
{
    if (!exif.hasExposureTime())
        return QStringLiteral("?");
    const double t = exif.exposureTime();
    // Half a second and longer is shown in seconds with three significant digits (2.5 gives "2.5
    // s"). Shorter times are shown as a rounded reciprocal (0.004 gives "1/250 s").
    if (t >= 0.5)
        return QStringLiteral("%1 s").arg(t, 0, 'g', 3);
    return QStringLiteral("1/%1 s").arg(std::lround(1.0 / t));
}

QString exposureText(const KorvoHDRExposureInfo& exif)
{
    QString text = exposureTimeText(exif);
    if (exif.hasFNumber())
        text += QStringLiteral("  f/%1").arg(exif.fNumber(), 0, 'g', 3);
    if (exif.hasIso())
        text += QStringLiteral("  ISO %1").arg(exif.iso());
    return text;
}

QString statusText(const GroupOutcome& o)
{
    switch (o.status) {
    case GroupOutcome::Merged:
        return QStringLiteral("written %1").arg(o.output);
    case GroupOutcome::Failed:
        return QStringLiteral("FAILED: %1").arg(o.error);
    case GroupOutcome::Skipped:
        return QStringLiteral("skipped: %1 exists (--overwrite replaces it)").arg(o.output);
    case GroupOutcome::Planned:
        return QStringLiteral("would write %1").arg(o.output);
    case GroupOutcome::NotMerged:
        break;
    }
    // A NotMerged outcome comes here. Anything that is not a single shot is described as frames
    // without capture time.
    return o.group.kind == KorvoHDRBracketGroup::SingleShot
        ? QStringLiteral("single shot: skipped")
        : QStringLiteral("no capture time: skipped (--count N groups them in runs of N)");
}

const char* statusKey(const GroupOutcome& o)
{
    switch (o.status) {
    case GroupOutcome::Merged: return "merged";
    case GroupOutcome::Failed: return "failed";
    case GroupOutcome::Skipped: return "skipped";
    case GroupOutcome::Planned: return "planned";
    case GroupOutcome::NotMerged: break;
    }
    return o.group.kind == KorvoHDRBracketGroup::SingleShot ? "single shot" : "ungrouped";
}

const char* kindKey(KorvoHDRBracketGroup::Kind kind)
{
    switch (kind) {
    case KorvoHDRBracketGroup::Bracket: return "bracket";
    case KorvoHDRBracketGroup::SingleShot: return "single";
    case KorvoHDRBracketGroup::Ungrouped: return "ungrouped";
    }
    // Reached only for a value outside the three named kinds.
    return "";
}

// JSON null stands for an EXIF field that is absent, so a real 0 is never read as unknown.
QJsonValue numberOrNull(bool known, double value)
{
    return known ? QJsonValue(value) : QJsonValue();
}

QString clockText(qint64 seconds)
{
    // Minutes and zero-padded seconds: 125 gives "2:05". Minutes are not carried into hours, so
    // 3725 gives "62:05".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void printGroup(const GroupOutcome& o, QTextStream& out)
{
    const KorvoHDRBracketGroup& g = o.group;
    // A subset is a bracket from which fewer frames were picked than the group holds. Only then
    // are the picked frames starred and counted in the heading.
    const bool subset = g.kind == KorvoHDRBracketGroup::Bracket && g.picked.size() < g.frames.size();
    out << "#" << o.number << " " << kindKey(g.kind) << ", " << g.frames.size() << " frame"
        << (g.frames.size() == 1 ? "" : "s") << ", ended: "
        << KorvoHDRBracketGroup::endReasonText(g.endReason);
    if (g.endReason == KorvoHDRBracketGroup::SceneChanged)
        out << QStringLiteral(" (%1)").arg(g.sceneDifference, 0, 'f', 2);
    if (subset)
        out << ", merging the " << g.picked.size() << " marked *";
    out << Qt::endl;
    for (int i = 0; i < g.frames.size(); ++i) {
        // picked holds indices into g.frames, so frame i is starred when its index was picked.
        // exif.value(i) returns a default-constructed entry instead of failing when the list is
        // shorter.
        out << (subset && g.picked.contains(i) ? "  * " : "    ")
            << QFileInfo(g.frames[i].path).fileName() << "  " << exposureText(o.exif.value(i))
            << Qt::endl;
    }
    out << "    -> " << statusText(o) << Qt::endl;
    if (!o.warning.isEmpty())
        out << "    warning: " << o.warning << Qt::endl;
}

QJsonObject groupJson(const GroupOutcome& o, bool fusion)
{
    const KorvoHDRBracketGroup& g = o.group;
    QJsonArray files;
    for (const KorvoHDRBatchFrame& f : g.frames)
        files.append(f.path);
    // The exposures merged, in the order the merge took them.
    QJsonArray exposures;
    QJsonArray picked;
    // The array follows g.picked, which the pipeline may reorder by lightness, so it lists the
    // merge's order. o.exif is indexed by position in the group, not by place in picked.
    for (int i : g.picked) {
        const KorvoHDRExposureInfo exif = o.exif.value(i);
        picked.append(g.frames[i].path);
        exposures.append(QJsonObject{
            {"file", g.frames[i].path},
            {"exposure_time", numberOrNull(exif.hasExposureTime(), exif.exposureTime())},
            {"f_number", numberOrNull(exif.hasFNumber(), exif.fNumber())},
            {"iso", numberOrNull(exif.hasIso(), exif.iso())},
            {"capture_time", g.frames[i].captureTime.isValid()
                                 ? QJsonValue(g.frames[i].captureTime.toString(Qt::ISODateWithMs))
                                 : QJsonValue()},
        });
    }
    QJsonArray offsets;
    // Offsets and transforms come from the merge report, so they are listed only for a merged
    // outcome; for every other status they are empty arrays.
    if (o.status == GroupOutcome::Merged) {
        for (const QPoint& p : o.report.offsets())
            offsets.append(QJsonArray{p.x(), p.y()});
    }
    return QJsonObject{
        {"group", o.number},
        {"kind", kindKey(g.kind)},
        {"status", statusKey(o)},
        {"ok", o.status != GroupOutcome::Failed},
        {"error", o.error},
        {"warning", o.warning},
        {"ended", KorvoHDRBracketGroup::endReasonText(g.endReason)},
        {"files", files},
        {"picked", picked},
        {"exposures", exposures},
        {"offsets", offsets},
        {"transforms", o.status == GroupOutcome::Merged ? transformsJson(o.report) : QJsonArray()},
        {"method", mergeMethodName(fusion)},
        {"align_model", alignModelName(o.report.alignModel())},
        {"align_fallback", o.report.alignFallbackReason()},
        {"output", o.output.isEmpty() ? QJsonValue() : QJsonValue(o.output)},
        {"timings_ms", QJsonObject{{"read", o.readMs},
                                   {"merge", o.mergeMs},
                                   {"align", o.report.stageMs(KorvoHDRMergeReport::AlignStage)},
                                   {"combine", o.report.stageMs(KorvoHDRMergeReport::CombineStage)},
                                   {"write", o.writeMs}}},
    };
}

void BatchTally::add(const GroupOutcome& o)
{
    // Frames are counted for every group whatever its status, so the total covers every grouped
    // frame.
    frames += int(o.group.frames.size());
    switch (o.status) {
    case GroupOutcome::Merged: ++merged; break;
    case GroupOutcome::Failed: ++failed; break;
    case GroupOutcome::Skipped: ++skipped; break;
    case GroupOutcome::Planned: ++planned; break;
    case GroupOutcome::NotMerged:
        if (o.group.kind == KorvoHDRBracketGroup::SingleShot)
            ++singleShots;
        else
            ungroupedFrames += int(o.group.frames.size());
        break;
    }
}

bool BatchTally::ok() const
{
    // A failed group, an interruption, a start error, or any left-out file flagged as a fault
    // makes the batch not ok. Left-out files without the flag do not.
    if (failed > 0 || interrupted || !error.isEmpty())
        return false;
    for (const LeftOutFile& file : leftOut) {
        if (file.fault)
            return false;
    }
    return true;
}

void printLeftOut(const QList<LeftOutFile>& leftOut, QTextStream& err)
{
    for (const LeftOutFile& file : leftOut)
        err << "korvohdr: " << file.path << ": left out: " << file.reason << Qt::endl;
}

QJsonObject BatchTally::json() const
{
    QJsonArray files;
    for (const LeftOutFile& file : leftOut)
        files.append(QJsonObject{{"file", file.path}, {"reason", file.reason}, {"fault", file.fault}});
    return QJsonObject{{"summary", true},
                       {"ok", ok()},
                       {"error", error},
                       {"left_out", files},
                       {"interrupted", interrupted},
                       {"merged", merged},
                       {"failed", failed},
                       {"skipped", skipped},
                       {"planned", planned},
                       {"single_shots", singleShots},
                       {"ungrouped_frames", ungroupedFrames},
                       {"frames", frames},
                       {"elapsed_ms", elapsedMs}};
}

QString BatchTally::text() const
{
    QString text = interrupted ? QStringLiteral("interrupted: ") : QString();
    // The "to merge" clause appears for dry runs, and also when nothing at all was merged, failed,
    // skipped or planned, so an empty batch reads "0 bracket(s) to merge".
    if (planned > 0 || (merged == 0 && failed == 0 && skipped == 0 && planned == 0))
        text += QStringLiteral("%1 bracket(s) to merge, ").arg(planned);
    text += QStringLiteral("%1 merged, %2 failed, %3 skipped (output exists), %4 single shot(s), "
                           "%5 frame(s) ungrouped; %6 frames in %7 s")
                .arg(merged).arg(failed).arg(skipped).arg(singleShots).arg(ungroupedFrames)
                .arg(frames).arg(double(elapsedMs) / 1000.0, 0, 'f', 1);
    if (!leftOut.isEmpty())
        text += QStringLiteral("; %1 file(s) left out").arg(leftOut.size());
    return text;
}

ProgressLine::ProgressLine(bool enabled) : enabled(enabled)
{
    clock.start();
}

void ProgressLine::update(const BatchProgress& p)
{
    const qint64 now = clock.elapsed();
    // Redraws at most every 200 ms. lastDrawn starts at -1000, so the first call draws at once.
    // When disabled, nothing is drawn.
    if (!enabled || now - lastDrawn < 200)
        return;
    lastDrawn = now;
    // Example: 30 frames read in 6000 ms is 5.0 frames/s; with 120 frames left that is 24 s, shown
    // as "0:24".
    const double fps = now > 0 ? p.framesRead * 1000.0 / double(now) : 0.0;
    QString line = QStringLiteral("%1 of %2 brackets, %3 frames/s")
                       .arg(p.bracketsDone).arg(p.bracketsExpected).arg(fps, 0, 'f', 1);
    if (fps > 0.0 && p.framesRead > 0)
        line += QStringLiteral(", %1 left").arg(
            clockText(std::lround((p.framesTotal - p.framesRead) / fps)));
    // The line is padded to the previous width, so a shorter line covers the tail of a longer one.
    // width then records this line's length for the next padding and for clear.
    const QByteArray bytes = line.leftJustified(width).toLocal8Bit();
    width = int(line.size());
    std::fprintf(stderr, "\r%s", bytes.constData());
    std::fflush(stderr);
}

void ProgressLine::clear()
{
    if (!enabled || width == 0)
        return;
    // Spaces overwrite the last line drawn, then a carriage return puts later output at its start.
    // A width of 0 means nothing has been drawn since the last clear.
    std::fprintf(stderr, "\r%s\r", QByteArray(width, ' ').constData());
    std::fflush(stderr);
    width = 0;
}
