#include "KorvoHDRMerge.h"

#include "core/align/prepared_pyramids.h"
#include "core/common/mtb_search.h"
#include "core/common/result_memory.h"
#include "core/deghost/deghost.h"
#include "core/engine/bracket_alignment.h"
#include "core/engine/bracket_input.h"
#include "core/engine/merge_backend.h"
#include "core/engine/merge_entry.h"
#include "core/engine/resource_guard.h"
#include "core/fusion/exposure_fusion.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

// The merge entry: checks the bracket, reads it as 32-bit words, picks the
// backend once (merge_backend.h), aligns, combines, runs the post-steps and
// fills the report.

namespace {

// Ghost removal: the moving regions of the merged picture from one exposure.
bool removeGhostsOf(const QList<const QImage*>& seen, const BracketPlacement& placement,
                    const KorvoHDRMergeOptions& options, QImage& merged, KorvoHDRMergeReport& done)
{
    DeghostOutcome ghosts;
    const int reference = deghostReferenceIndex(options.referenceExposure(), int(seen.size()));
    if (!removeGhosts(seen, placement, reference, merged, &ghosts,
                      options.method() == KorvoHDRMergeOptions::Fusion))
        return false;
    if (!ghosts.motionMask.isNull())
        done.setGhostRemoval(ghosts.regions, ghosts.fraction, ghosts.motionMask);
    return true;
}

} // namespace

KorvoHDRMerge::KorvoHDRMerge() = default;
KorvoHDRMerge::~KorvoHDRMerge() = default;
KorvoHDRMerge& KorvoHDRMerge::operator=(const KorvoHDRMerge&) = default;

bool KorvoHDRMerge::merge(QList<QImage>& images, QList<float> /*values*/, QImage& result,
                          QString& error, bool useGpu, bool alignImages)
{
    return mergeBracket(images, KorvoHDRMergeOptions(useGpu, alignImages), result, error, nullptr,
                        kMostExposuresClassic);
}

bool KorvoHDRMerge::merge(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                          QImage& result, QString& error, KorvoHDRMergeReport* report)
{
    return mergeBracket(images, options, result, error, report, kMostExposures);
}

bool mergeBracket(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                  QImage& result, QString& error, KorvoHDRMergeReport* report, int mostExposures)
try {
    KorvoHDRMergeReport unread;
    KorvoHDRMergeReport& done = report ? *report : unread;
    done.clear();
    QList<QImage> exposures;
    if (!checkBracket(images, error, mostExposures)
        || !checkReference(int(images.size()), options, error)
        || !readAsWords(images, exposures, error))
        return false;
    BackendChoice backend(options.useGpu());
    QElapsedTimer clock;
    clock.start();

    // Ghost removal may search the placement again: the alignment's bitmaps kept for it.
    KeptAlignment aligned;
    BracketPlacement placement = placeBracket(backend, int(exposures.size()), exposures, options,
                                              done, options.deghost() ? &aligned : nullptr);
    done.setStageMs(KorvoHDRMergeReport::AlignStage, clock.restart());

    QImage merged = newResultImage(exposures[0].size(), QImage::Format_RGB32);
    if (merged.isNull()) {
        backend.describe(done);
        error += outOfMemoryMessage();
        return false;
    }
    QList<const QImage*> seen;
    for (const QImage& exposure : exposures)
        seen.append(&exposure);
    auto combine = [&]() {
        if (options.method() == KorvoHDRMergeOptions::Fusion)
            return fuseExposures(seen, placement, FusionGuide(), merged);
        if (placement.resampled())
            backend.combineResampled(exposures, placement, merged);
        else
            backend.combine(exposures, placement.offsets, merged);
        return true;
    };
    if (!combine()) {
        backend.describe(done);
        error += outOfMemoryMessage();
        return false;
    }
    done.setStageMs(KorvoHDRMergeReport::CombineStage, clock.restart());
    backend.describe(done);

    // Post-steps run here, on the CPU, in this order. Each sees the exposures
    // as they were combined (exposure k lies at offsets[k]), the offsets and
    // the merged picture, may change the picture, and writes its part of the
    // report (its time under its stage).
    // Ghost removal finds a fused picture's regions as the mean's and fuses
    // them again from the exposures mended there. (Handing its regions to
    // the fusion as its guide moved tones well beyond them.)
    if (options.deghost()) {
        if (!removeGhostsOf(seen, placement, options, merged, done)) {
            error += outOfMemoryMessage();
            return false;
        }
        // Things that moved can pull the whole-pixel search off; searched
        // again without them, a different placement is merged and treated anew.
        if (options.alignImages() && !placement.resampled() && done.ghostRegions() > 0
            && placeAroundMotion(seen, done.motionMask(), placement, done, &aligned)) {
            if (!combine() || !removeGhostsOf(seen, placement, options, merged, done)) {
                error += outOfMemoryMessage();
                return false;
            }
        }
        done.setStageMs(KorvoHDRMergeReport::DeghostStage, clock.restart());
    }

    result = merged;
    return true;
} catch (...) {
    return refuseOutOfResources(error);
}

bool KorvoHDRMerge::estimateOffsets(const QList<QImage>& images, bool useGpu,
                                    QList<QPoint>& offsets, QString& error,
                                    KorvoHDRMergeReport* report)
try {
    KorvoHDRMergeReport unread;
    KorvoHDRMergeReport& done = report ? *report : unread;
    done.clear();
    QList<QImage> exposures;
    if (!checkBracket(images, error, kMostExposuresClassic)
        || !readAsWords(images, exposures, error))
        return false;
    BackendChoice backend(useGpu);
    QElapsedTimer clock;
    clock.start();
    offsets = backend.estimateOffsets(exposures);
    done.setOffsets(offsets);
    done.setStageMs(KorvoHDRMergeReport::AlignStage, clock.elapsed());
    backend.describe(done);
    return true;
} catch (...) {
    return refuseOutOfResources(error);
}

bool KorvoHDRMerge::estimateOffsets(const QList<QImage>& images,
                                    const KorvoHDRMergeOptions& options, QList<QPoint>& offsets,
                                    QString& error, KorvoHDRMergeReport* report)
try {
    KorvoHDRMergeReport unread;
    KorvoHDRMergeReport& done = report ? *report : unread;
    done.clear();
    QList<QImage> exposures;
    if (!checkBracket(images, error) || !readAsWords(images, exposures, error))
        return false;
    BackendChoice backend(options.useGpu());
    QElapsedTimer clock;
    clock.start();
    KorvoHDRMergeOptions aligning = options;
    aligning.setAlignImages(true);
    offsets = placeBracket(backend, int(exposures.size()), exposures, aligning, done).offsets;
    done.setStageMs(KorvoHDRMergeReport::AlignStage, clock.elapsed());
    backend.describe(done);
    return true;
} catch (...) {
    return refuseOutOfResources(error);
}

void KorvoHDRMerge::prepareAlignment(const QImage& exposure)
try {
    // The merge reads such pictures as they are (asPlainWords): the prepared
    // work is found under the same picture.
    if (exposure.isNull()
        || (exposure.format() != QImage::Format_RGB32 && exposure.format() != QImage::Format_ARGB32))
        return;
    preparePyramid(exposure, alignmentLevels(exposure.width(), exposure.height()));
} catch (...) {
    // Out of memory: the merge does the work itself.
}
