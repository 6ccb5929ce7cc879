#include "KorvoHDRMerge.h"

#include "core/common/result_memory.h"
#include "core/deghost/deep_result.h"
#include "core/engine/bracket_alignment.h"
#include "core/engine/bracket_input.h"
#include "core/engine/merge_backend.h"
#include "core/engine/resource_guard.h"
#include "core/fusion/exposure_fusion.h"
#include "core/merge/hdr_combine16_cpu.h"
#include "core/merge/resampled_combine.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

bool KorvoHDRMerge::merge16(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                            QImage& result, QString& error, KorvoHDRMergeReport* report)
try {
    KorvoHDRMergeReport unread;
    KorvoHDRMergeReport& done = report ? *report : unread;
    done.clear();
    if (!checkBracket(images, error) || !checkReference(int(images.size()), options, error))
        return false;

    // The offsets come from the 8-bit alignment (on a GPU when asked, and the
    // report names its backend); the combination runs on the CPU and reads
    // every exposure at its own depth where its offset puts it.
    BackendChoice backend(options.useGpu() && options.alignImages());
    QElapsedTimer clock;
    clock.start();
    QList<QImage> words;
    if ((options.alignImages() || options.deghost()) && !readAsWords(images, words, error))
        return false;
    // Ghost removal may search the placement again: the alignment's bitmaps kept for it.
    KeptAlignment aligned;
    BracketPlacement placement = placeBracket(backend, int(images.size()), words, options, done,
                                              options.deghost() ? &aligned : nullptr);
    done.setStageMs(KorvoHDRMergeReport::AlignStage, clock.restart());
    backend.describe(done);

    QImage merged = newResultImage(images[0].size(), QImage::Format_RGBX64);
    if (merged.isNull()) {
        error += outOfMemoryMessage();
        return false;
    }
    QList<const QImage*> exposures;
    for (const QImage& image : images)
        exposures.append(&image);
    auto combine = [&]() {
        if (options.method() == KorvoHDRMergeOptions::Fusion)
            return fuseExposures(exposures, placement, FusionGuide(), merged);
        if (placement.resampled())
            combineResampled16Cpu(exposures, placement, merged);
        else
            combineExposures16Cpu(exposures, placement.offsets, merged);
        return true;
    };
    if (!combine()) {
        error += outOfMemoryMessage();
        return false;
    }
    done.setStageMs(KorvoHDRMergeReport::CombineStage, clock.restart());

    // Ghost removal finds the fused picture's regions as the mean's and
    // fuses them again from the exposures mended there; nothing outside them
    // changes. (Handing the regions to the fusion as its guide moved tones
    // well beyond them.)
    if (options.deghost()) {
        QList<const QImage*> seen;
        for (const QImage& word : words)
            seen.append(&word);
        DeghostOutcome ghosts;
        const int reference = deghostReferenceIndex(options.referenceExposure(), int(words.size()));
        const bool fused = options.method() == KorvoHDRMergeOptions::Fusion;
        if (!removeGhostsDeep(seen, placement, reference, merged, &ghosts, fused)) {
            error += outOfMemoryMessage();
            return false;
        }
        // As the 8-bit merge: translations searched again without the
        // moving regions, and a different placement merged and treated anew.
        if (options.alignImages() && !placement.resampled() && ghosts.regions > 0) {
            if (placeAroundMotion(seen, ghosts.motionMask, placement, done, &aligned)) {
                ghosts = DeghostOutcome();
                if (!combine() || !removeGhostsDeep(seen, placement, reference, merged, &ghosts, fused)) {
                    error += outOfMemoryMessage();
                    return false;
                }
            }
        }
        if (!ghosts.motionMask.isNull())
            done.setGhostRemoval(ghosts.regions, ghosts.fraction, ghosts.motionMask);
        done.setStageMs(KorvoHDRMergeReport::DeghostStage, clock.restart());
    }
    result = merged;
    return true;
} catch (...) {
    return refuseOutOfResources(error);
}
