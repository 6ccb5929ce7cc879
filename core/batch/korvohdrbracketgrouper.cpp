#include "KorvoHDRBracketGrouper.h"

#include "core/batch/bracket_rules.h"

#include <QtCore/QSharedData>

#include <algorithm>

using korvohdr::batch::pickExposures;
using korvohdr::batch::sameCamera;
using korvohdr::batch::sameExposure;

namespace {

// The scene difference (disagreement against chance, 0 the same scene, about
// 1 unrelated scenes), measured on the real brackets kept beside the project
// (../shared/data/brackets: eight sets from six cameras, 0.1 to 12 MP, tripod
// and hand-held, night and day), every frame decoded at its own size for its
// neighbours within the set, and every frame scaled to one common size
// (1024 x 768 to 4000 x 3000, smooth or nearest) against every frame of the
// other sets:
//   neighbours within a set: 0.007 to 0.26 (the largest: the hand-held
//   temple, 1/1626 s against 1/1001 s; then 0.16 and 0.15);
//   frames of different sets: 0.44 at the least (the sunset against the
//   library; then 0.45 and 0.46), most above 0.6.
// 0.35 lies halfway, 0.09 from either side.
constexpr double kDefaultSceneThreshold = 0.35;

} // namespace

class KorvoHDRBracketGrouperData : public QSharedData
{
public:
    double gapSeconds = 300.0;
    int runLength = 0;
    double sceneThreshold = kDefaultSceneThreshold;
    KorvoHDRBracketGroup open; // the group the next frame may join
    bool untimedPart = false;  // the frames without capture time have begun
};

KorvoHDRBracketGrouper::KorvoHDRBracketGrouper() : d(new KorvoHDRBracketGrouperData) {}
KorvoHDRBracketGrouper::KorvoHDRBracketGrouper(const KorvoHDRBracketGrouper& other) = default;
KorvoHDRBracketGrouper&
KorvoHDRBracketGrouper::operator=(const KorvoHDRBracketGrouper& other) = default;
KorvoHDRBracketGrouper::~KorvoHDRBracketGrouper() = default;

double KorvoHDRBracketGrouper::gapSeconds() const { return d->gapSeconds; }
void KorvoHDRBracketGrouper::setGapSeconds(double seconds) { d->gapSeconds = seconds; }
int KorvoHDRBracketGrouper::runLength() const { return d->runLength; }
void KorvoHDRBracketGrouper::setRunLength(int frames) { d->runLength = std::max(0, frames); }
double KorvoHDRBracketGrouper::sceneThreshold() const { return d->sceneThreshold; }
void KorvoHDRBracketGrouper::setSceneThreshold(double difference) { d->sceneThreshold = difference; }
double KorvoHDRBracketGrouper::defaultSceneThreshold() { return kDefaultSceneThreshold; }

QList<KorvoHDRBatchFrame> KorvoHDRBracketGrouper::captureOrder(QList<KorvoHDRBatchFrame> frames)
{
    std::stable_sort(frames.begin(), frames.end(), korvohdr::batch::readsBefore);
    return frames;
}

namespace {

KorvoHDRBracketGroup closed(KorvoHDRBracketGroup group, KorvoHDRBracketGroup::EndReason reason,
                            bool untimed, int runLength)
{
    group.endReason = reason;
    if (untimed && runLength == 0)
        group.kind = KorvoHDRBracketGroup::Ungrouped;
    else if (group.frames.size() == 1)
        group.kind = KorvoHDRBracketGroup::SingleShot;
    else
        group.kind = KorvoHDRBracketGroup::Bracket;
    if (group.kind == KorvoHDRBracketGroup::Bracket)
        group.picked = pickExposures(group.frames, KorvoHDRBracketGrouper::kMaxExposures);
    return group;
}

// Why `next` cannot join `group` (whose last frame came just before it), or
// LastFrame when it can.
KorvoHDRBracketGroup::EndReason breakBefore(const KorvoHDRBracketGroup& group,
                                            const KorvoHDRBatchFrame& next, double gapSeconds,
                                            double sceneThreshold, double& sceneDifference)
{
    const KorvoHDRBatchFrame& first = group.frames.first();
    const KorvoHDRBatchFrame& previous = group.frames.last();
    if (!sameCamera(first, next))
        return KorvoHDRBracketGroup::CameraChanged;
    if (first.pixelSize != next.pixelSize)
        return KorvoHDRBracketGroup::SizeChanged;
    if (previous.captureTime.msecsTo(next.captureTime) > qint64(gapSeconds * 1000.0))
        return KorvoHDRBracketGroup::TimeGap;
    for (const KorvoHDRBatchFrame& member : group.frames) {
        if (sameExposure(member.relativeExposure, next.relativeExposure,
                         KorvoHDRBracketGrouper::kSameExposureEv))
            return KorvoHDRBracketGroup::ExposureRepeated;
    }
    // Against the latest frame that can be compared: a nearly black frame of
    // the bracket shows no pattern, the frame before it does.
    double difference = -1.0;
    for (int i = int(group.frames.size()) - 1; i >= 0 && difference < 0.0; --i)
        difference = group.frames[i].scene.difference(next.scene);
    if (difference > sceneThreshold) {
        sceneDifference = difference;
        return KorvoHDRBracketGroup::SceneChanged;
    }
    return KorvoHDRBracketGroup::LastFrame;
}

} // namespace

QList<KorvoHDRBracketGroup> KorvoHDRBracketGrouper::addFrame(const KorvoHDRBatchFrame& frame)
{
    QList<KorvoHDRBracketGroup> done;
    KorvoHDRBracketGroup& open = d->open;
    const bool untimed = !frame.captureTime.isValid();
    if (untimed && !d->untimedPart) {
        if (!open.frames.isEmpty())
            done.append(closed(open, KorvoHDRBracketGroup::LastFrame, false, d->runLength));
        open = KorvoHDRBracketGroup();
        d->untimedPart = true;
    }
    if (d->untimedPart) {
        // A frame with a capture time after untimed ones: the caller did not
        // keep capture order; it still lands in the run it arrives in.
        open.frames.append(frame);
        if (d->runLength > 0 && open.frames.size() == d->runLength) {
            done.append(closed(open, KorvoHDRBracketGroup::RunComplete, true, d->runLength));
            open = KorvoHDRBracketGroup();
        }
        return done;
    }
    if (!open.frames.isEmpty()) {
        double sceneDifference = -1.0;
        const KorvoHDRBracketGroup::EndReason reason =
            breakBefore(open, frame, d->gapSeconds, d->sceneThreshold, sceneDifference);
        if (reason != KorvoHDRBracketGroup::LastFrame) {
            KorvoHDRBracketGroup ended = closed(open, reason, false, d->runLength);
            ended.sceneDifference = sceneDifference;
            done.append(ended);
            open = KorvoHDRBracketGroup();
        }
    }
    open.frames.append(frame);
    return done;
}

QList<KorvoHDRBracketGroup> KorvoHDRBracketGrouper::finish()
{
    QList<KorvoHDRBracketGroup> done;
    if (!d->open.frames.isEmpty()) {
        const bool ungrouped = d->untimedPart && d->runLength == 0;
        done.append(closed(d->open,
                           ungrouped ? KorvoHDRBracketGroup::NoCaptureTime
                                     : KorvoHDRBracketGroup::LastFrame,
                           d->untimedPart, d->runLength));
    }
    d->open = KorvoHDRBracketGroup();
    d->untimedPart = false;
    return done;
}

QList<KorvoHDRBracketGroup> KorvoHDRBracketGrouper::group(const QList<KorvoHDRBatchFrame>& frames) const
{
    KorvoHDRBracketGrouper grouper(*this);
    grouper.finish(); // start clean whatever this grouper was fed
    QList<KorvoHDRBracketGroup> groups;
    for (const KorvoHDRBatchFrame& frame : captureOrder(frames))
        groups.append(grouper.addFrame(frame));
    groups.append(grouper.finish());
    return groups;
}
