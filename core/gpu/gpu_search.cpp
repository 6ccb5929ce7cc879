/*
 * Runs the pyramid alignment search of two grey images with the pixel work on the GPU.
 * searchShiftGpu checks the inputs, and searchLevelsGpu recurses down to the coarsest halved level
 * before working back up, doubling the shift at each step. At every level scanLevelGpu builds the
 * threshold and mask bitmaps, counts the differing pixels of nine candidate shifts, and picks one
 * with the CPU's chooseCandidate. Every runtime call passes through GpuSteps::check; a failure
 * unwinds to searchShiftGpu, which redoes the search on the CPU and records the fallback so later
 * calls go straight to the CPU.
 */
#include "core/gpu/gpu_search.h"

#include "core/align/candidate_choice.h"
#include "core/align/mtb_align.h"
#include "core/gpu/gpu_resources.h"
#include "core/gpu/gpu_run_record.h"
#include "core/gpu/gpu_runtime.h"
#include "core/gpu/hdr_kernels.h"

#include <climits>
#include <cstdint>
#include <initializer_list>

namespace {

// Bitmap kernels: one row segment of 64 threads per block, one grid row per image row.
constexpr unsigned kBitmapBlockX = 64;

// Rounds the block count up so that every column has a thread. For width 100 this gives (100 + 63)
// / 64 = 2 blocks, and the kernel bodies skip the 28 threads past the edge.
GpuDim3 bitmapGrid(int width, int height)
{
    GpuDim3 grid;
    grid.x = (unsigned(width) + kBitmapBlockX - 1) / kBitmapBlockX;
    grid.y = unsigned(height);
    return grid;
}

GpuDim3 bitmapBlock()
{
    GpuDim3 block;
    block.x = kBitmapBlockX;
    return block;
}

// The count kernel: a thread per column and band of rows.
GpuDim3 countGrid(int width, int height)
{
    GpuDim3 grid;
    grid.x = (unsigned(width) + kBitmapBlockX - 1) / kBitmapBlockX;
    // Rows are split into bands of kCountRowsPerThread. For height 130 this gives (130 + 63) / 64
    // = 3 bands, and the last band adds only rows 128 and 129.
    grid.y = (unsigned(height) + hdrkernels::kCountRowsPerThread - 1)
             / unsigned(hdrkernels::kCountRowsPerThread);
    return grid;
}

// The image is Indexed8, so each row holds width bytes. memcpy2D repacks rows from the QImage's
// bytesPerLine stride into the device pitch. The && skips the copy when the allocation failed.
bool uploadGreyImage(GpuSteps& steps, const QImage& grey, DeviceBuffer& device)
{
    const std::size_t width = std::size_t(grey.width());
    const std::size_t height = std::size_t(grey.height());
    return steps.check(device.allocatePitch(width, height), "cudaMallocPitch")
           && steps.check(steps.runtime().memcpy2D(device.data(), device.pitch(),
                                                   grey.constBits(),
                                                   std::size_t(grey.bytesPerLine()), width,
                                                   height, GpuCopyKind::HostToDevice),
                          "cudaMemcpy2D");
}

// One level on the device: the bitmaps, the nine candidates around (sx, sy)
// counted on the device, and the choice among them made as on the CPU.
bool scanLevelGpu(GpuSteps& steps, const DeviceBuffer& greyRef, int thresholdRef,
                  const DeviceBuffer& greyMov, int thresholdMov, int width, int height, int noise,
                  int sx, int sy, int& dx, int& dy)
{
    GpuRuntime& runtime = steps.runtime();
    const std::size_t w = std::size_t(width);
    const std::size_t h = std::size_t(height);
    // The reference image's pitch serves as the pitch of every buffer of the level.
    const std::size_t pitch = greyRef.pitch();

    DeviceBuffer maskRef(runtime), maskMov(runtime), tresholdRef(runtime), tresholdMov(runtime);
    for (DeviceBuffer* bitmap : {&maskRef, &maskMov, &tresholdRef, &tresholdMov}) {
        if (!steps.check(bitmap->allocatePitch(w, h), "cudaMallocPitch"))
            return false;
    }
    // Every buffer of a level is addressed with one pitch; equal widths give
    // equal pitches, and anything else would be misread.
    for (const DeviceBuffer* buffer :
         std::initializer_list<const DeviceBuffer*>{&greyMov, &maskRef, &maskMov, &tresholdRef, &tresholdMov}) {
        // A mismatch is passed to check as an invalid-pitch error of cudaMallocPitch, so the level
        // fails like any other runtime call.
        if (buffer->pitch() != pitch && !steps.check(GpuErrorInvalidPitchValue, "cudaMallocPitch"))
            return false;
    }
    // The kernels take the pitch as an int, so a larger pitch is refused before the narrowing
    // cast.
    if (pitch > std::size_t(INT_MAX) && !steps.check(GpuErrorInvalidPitchValue, "cudaMallocPitch"))
        return false;
    const int intPitch = int(pitch);

    // Each image is thresholded with its own threshold, and both use the same noise band.
    if (!steps.check(runtime.launchSetTresholdKernel(bitmapGrid(width, height), bitmapBlock(),
                                                     greyRef.data(), tresholdRef.data(),
                                                     maskRef.data(), thresholdRef, noise, width,
                                                     height, intPitch),
                     "setTresholdKernel launch")
        || !steps.check(runtime.launchSetTresholdKernel(bitmapGrid(width, height), bitmapBlock(),
                                                        greyMov.data(), tresholdMov.data(),
                                                        maskMov.data(), thresholdMov, noise,
                                                        width, height, intPitch),
                        "setTresholdKernel launch"))
        return false;

    DeviceBuffer difference(runtime), counts(runtime);
    PageLockedBuffer hostCounts(runtime);
    // Each of the kCandidateCount candidates gets one 64-bit counter.
    const std::size_t countBytes = sizeof(unsigned long long) * kCandidateCount;
    if (!steps.check(difference.allocatePitch(w, h), "cudaMallocPitch")
        || (difference.pitch() != pitch && !steps.check(GpuErrorInvalidPitchValue, "cudaMallocPitch"))
        || !steps.check(counts.allocate(countBytes), "cudaMalloc")
        || !steps.check(hostCounts.allocate(countBytes), "cudaMallocHost"))
        return false;
    // The count kernel only adds into its counter, so all counters are zeroed on the host and
    // copied up before any count runs.
    auto* hostCount = static_cast<unsigned long long*>(hostCounts.data());
    for (int i = 0; i < kCandidateCount; ++i)
        hostCount[i] = 0;
    if (!steps.check(runtime.memcpy1D(counts.data(), hostCount, countBytes,
                                      GpuCopyKind::HostToDevice),
                     "cudaMemcpy"))
        return false;

    // Declared after the buffers they read, so that they go first.
    TextureObject texMask(runtime), texTreshold(runtime);
    // Only the moving bitmaps are read through textures. scanXOR samples them at the shifted
    // position and treats reads outside the level as 0.
    if (!steps.check(texMask.create(maskMov, width, height), "cudaCreateTextureObject")
        || !steps.check(texTreshold.create(tresholdMov, width, height), "cudaCreateTextureObject"))
        return false;

    // The one difference buffer is rewritten for each candidate. Candidate i's count goes to
    // counts[i] only, so each total stays separate.
    for (int i = 0; i < kCandidateCount; ++i) {
        // Candidates are offsets around the start shift (sx, sy) passed down from the coarser
        // level.
        const int cx = sx + candidateX(i);
        const int cy = sy + candidateY(i);
        if (!steps.check(runtime.launchScanXORKernel(bitmapGrid(width, height), bitmapBlock(),
                                                     difference.data(), tresholdRef.data(),
                                                     maskRef.data(), texMask.handle(),
                                                     texTreshold.handle(), cx, cy, width, height,
                                                     intPitch),
                         "scanXORKernel launch")
            || !steps.check(runtime.launchCountDifferencesKernel(
                                countGrid(width, height), bitmapBlock(), difference.data(),
                                static_cast<unsigned long long*>(counts.data()) + i, width,
                                height, intPitch),
                            "countDifferencesKernel launch"))
            return false;
    }
    // Synchronous: waits for the kernels before it.
    if (!steps.check(runtime.memcpy1D(hostCount, counts.data(), countBytes,
                                      GpuCopyKind::DeviceToHost),
                     "cudaMemcpy"))
        return false;

    std::int64_t levelCounts[kCandidateCount];
    for (int i = 0; i < kCandidateCount; ++i)
        levelCounts[i] = std::int64_t(hostCount[i]);
    int levelDx = 0;
    int levelDy = 0;
    // The choice gets the raw counts and the level's pixel total, width times height, so it is
    // made exactly as the CPU makes it.
    chooseCandidate(levelCounts, std::int64_t(width) * std::int64_t(height), sx, sy, levelDx,
                    levelDy);

    // Release is explicit rather than left to the destructors, so a failing free is reported and
    // fails the level.
    if (!steps.check(texMask.release(), "cudaDestroyTextureObject")
        || !steps.check(texTreshold.release(), "cudaDestroyTextureObject")
        || !steps.check(difference.release(), "cudaFree")
        || !steps.check(hostCounts.release(), "cudaFreeHost")
        || !steps.check(counts.release(), "cudaFree")
        || !steps.check(maskRef.release(), "cudaFree")
        || !steps.check(maskMov.release(), "cudaFree")
        || !steps.check(tresholdRef.release(), "cudaFree")
        || !steps.check(tresholdMov.release(), "cudaFree"))
        return false;
    // dx and dy are written only after every step succeeded; on failure they keep their values.
    dx = levelDx;
    dy = levelDy;
    return true;
}

// The recursive search, as searchShiftCpu's, with each level's pixel work on
// the device. False as soon as a runtime call fails.
bool searchLevelsGpu(GpuSteps& steps, const QImage& grey1, int threshold1, const QImage& grey2,
                     int threshold2, int noise, int level, int& dx, int& dy)
{
    int sx = 0;
    int sy = 0;
    // Level 0 is scanned directly. Any other level first solves the half-size pair, and the coarse
    // shift is doubled as the start here, so (3, -1) becomes (6, -2).
    if (level > 0) {
        if (!searchLevelsGpu(steps, halveGrey(grey1), threshold1, halveGrey(grey2), threshold2,
                             noise, level - 1, sx, sy))
            return false;
        sx *= 2;
        sy *= 2;
    }

    GpuRuntime& runtime = steps.runtime();
    DeviceBuffer greyRef(runtime), greyMov(runtime);
    // The upload comes after the recursion returns, so the coarser levels have already released
    // their buffers before this level allocates.
    if (!uploadGreyImage(steps, grey1, greyRef) || !uploadGreyImage(steps, grey2, greyMov))
        return false;
    if (!scanLevelGpu(steps, greyRef, threshold1, greyMov, threshold2, grey1.width(),
                      grey1.height(), noise, sx, sy, dx, dy))
        return false;
    return steps.check(greyRef.release(), "cudaFree") && steps.check(greyMov.release(), "cudaFree");
}

// Only non-empty 8-bit indexed images are accepted, since the upload and the kernels assume one
// byte per pixel.
bool isGrey8(const QImage& grey)
{
    return grey.format() == QImage::Format_Indexed8 && grey.width() > 0 && grey.height() > 0;
}

} // namespace

void searchShiftGpu(const QImage& grey1, int threshold1, const QImage& grey2, int threshold2,
                    int noise, int level, int& dx, int& dy)
{
    // After a GPU failure earlier in this merge the CPU does the rest, unannounced.
    if (gpuRunRecord().fellBack) {
        searchShiftCpu(grey1, threshold1, grey2, threshold2, noise, level, dx, dy);
        return;
    }
    // Images of the wrong format or unequal sizes are not a runtime failure, so the fallback is
    // noted without a failed call.
    if (!isGrey8(grey1) || !isGrey8(grey2) || grey1.size() != grey2.size()) {
        noteGpuFallback();
        searchShiftCpu(grey1, threshold1, grey2, threshold2, noise, level, dx, dy);
        return;
    }

    GpuRuntime& runtime = gpuRuntime();
    GpuSteps steps(runtime);
    int gpuDx = 0;
    int gpuDy = 0;
    // The result is copied into dx and dy only when every level succeeded, and the backend's name
    // is recorded as having run.
    if (searchLevelsGpu(steps, grey1, threshold1, grey2, threshold2, noise, level, gpuDx, gpuDy)) {
        dx = gpuDx;
        dy = gpuDy;
        noteGpuStepRan(runtime.name());
        return;
    }
    // The search is redone on the CPU from the full-size images, and the name of the failing call
    // is recorded with the fallback.
    steps.warn("the alignment search runs on the CPU");
    noteGpuFallback(steps.failedCall());
    searchShiftCpu(grey1, threshold1, grey2, threshold2, noise, level, dx, dy);
}
