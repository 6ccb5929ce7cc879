/*
 * Estimates each exposure's shift onto the first by comparing threshold bitmaps of neighbouring
 * pairs on the device. estimateOffsetsGpu builds each grey pyramid on the host. It then gives
 * searchCoarseToFine a callback that, for one level and a start (sx, sy), uploads both grey images
 * and runs the threshold kernel on each. For every candidate it runs an XOR kernel and a counting
 * kernel, then reads the counts back. Device buffers are allocated and freed within each level
 * call; GpuSteps records the first failed call, and that failure ends the whole estimate.
 */
#include "core/gpu/gpu_align.h"

#include "core/common/grey_image.h"
#include "core/common/half_sampling.h"
#include "core/common/mtb_search.h"
#include "core/gpu/gpu_runtime.h"
#include "core/gpu/hdr_kernels.h"

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// Bitmap kernels: one row segment of 64 threads per block, one grid row per image row.
constexpr unsigned kBitmapBlockX = 64;

// Width is rounded up to whole 64-thread blocks, e.g. width 1000 gives 16 blocks; there is one
// grid row per image row.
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
    // The same column blocks as bitmapGrid; rows are grouped into bands of kCountRowsPerThread,
    // rounded up, so a partial last band still gets threads.
    GpuDim3 grid;
    grid.x = (unsigned(width) + kBitmapBlockX - 1) / kBitmapBlockX;
    grid.y = (unsigned(height) + hdrkernels::kCountRowsPerThread - 1)
             / unsigned(hdrkernels::kCountRowsPerThread);
    return grid;
}

// Rows are `width` bytes, one per grey pixel, copied from the QImage's bytesPerLine stride into
// the device pitch. The copy runs only if the allocation succeeded.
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

// One level on the device: the bitmaps, and the difference counts of the nine
// candidates around (sx, sy), in candidate order.
bool countLevelOnDevice(GpuSteps& steps, const DeviceBuffer& greyRef, int thresholdRef,
                        const DeviceBuffer& greyMov, int thresholdMov, int width, int height,
                        int noise, int sx, int sy, std::int64_t levelCounts[kCandidateCount])
{
    GpuRuntime& runtime = steps.runtime();
    const std::size_t w = std::size_t(width);
    const std::size_t h = std::size_t(height);
    const std::size_t pitch = greyRef.pitch();

    // Each reference and moving image gets a bitmap and a mask of the grey images' size, each
    // pitched.
    DeviceBuffer maskRef(runtime), maskMov(runtime), tresholdRef(runtime), tresholdMov(runtime);
    for (DeviceBuffer* bitmap : {&maskRef, &maskMov, &tresholdRef, &tresholdMov}) {
        if (!steps.check(bitmap->allocatePitch(w, h), "cudaMallocPitch"))
            return false;
    }
    // Every buffer of a level is addressed with one pitch; equal widths give
    // equal pitches, and anything else would be misread.
    for (const DeviceBuffer* buffer :
         std::initializer_list<const DeviceBuffer*>{&greyMov, &maskRef, &maskMov, &tresholdRef, &tresholdMov}) {
        // A mismatch is recorded as an invalid-pitch failure, which stops the level.
        if (buffer->pitch() != pitch && !steps.check(GpuErrorInvalidPitchValue, "cudaMallocPitch"))
            return false;
    }
    // The kernels take the pitch as an int.
    if (pitch > std::size_t(INT_MAX) && !steps.check(GpuErrorInvalidPitchValue, "cudaMallocPitch"))
        return false;
    const int intPitch = int(pitch);

    // Each image is thresholded by its own threshold with the shared noise value, into its own
    // pair of buffers.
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
    // One 64-bit counter per candidate.
    const std::size_t countBytes = sizeof(unsigned long long) * kCandidateCount;
    if (!steps.check(difference.allocatePitch(w, h), "cudaMallocPitch")
        || (difference.pitch() != pitch && !steps.check(GpuErrorInvalidPitchValue, "cudaMallocPitch"))
        || !steps.check(counts.allocate(countBytes), "cudaMalloc")
        || !steps.check(hostCounts.allocate(countBytes), "cudaMallocHost"))
        return false;
    auto* hostCount = static_cast<unsigned long long*>(hostCounts.data());
    // The counters are zeroed on the host and copied up, so each candidate's count starts from 0.
    for (int i = 0; i < kCandidateCount; ++i)
        hostCount[i] = 0;
    if (!steps.check(runtime.memcpy1D(counts.data(), hostCount, countBytes,
                                      GpuCopyKind::HostToDevice),
                     "cudaMemcpy"))
        return false;

    // Declared after the buffers they read, so that they go first.
    TextureObject texMask(runtime), texTreshold(runtime);
    // The moving image's bitmaps are read through textures, so the XOR kernel can sample them at
    // shifted coordinates, with reads outside handled by the texture.
    if (!steps.check(texMask.create(maskMov, width, height), "cudaCreateTextureObject")
        || !steps.check(texTreshold.create(tresholdMov, width, height), "cudaCreateTextureObject"))
        return false;

    // One `difference` buffer serves every candidate: each XOR overwrites it before its count
    // reads it, which relies on launches running in the order issued.
    for (int i = 0; i < kCandidateCount; ++i) {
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

    // Counts are widened to the signed type that searchCoarseToFine takes.
    for (int i = 0; i < kCandidateCount; ++i)
        levelCounts[i] = std::int64_t(hostCount[i]);

    // Explicit releases, so that a failing free is reported rather than lost in a destructor.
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
    return true;
}

// One level of a pair: both grey images uploaded, then counted on the device.
bool countLevelGpu(GpuSteps& steps, const QImage& grey1, int threshold1, const QImage& grey2,
                   int threshold2, int sx, int sy, std::int64_t counts[kCandidateCount])
{
    GpuRuntime& runtime = steps.runtime();
    DeviceBuffer greyRef(runtime), greyMov(runtime);
    if (!uploadGreyImage(steps, grey1, greyRef) || !uploadGreyImage(steps, grey2, greyMov))
        return false;
    if (!countLevelOnDevice(steps, greyRef, threshold1, greyMov, threshold2, grey1.width(),
                            grey1.height(), kMtbNoise, sx, sy, counts))
        return false;
    return steps.check(greyRef.release(), "cudaFree") && steps.check(greyMov.release(), "cudaFree");
}

// One exposure's grey image at every level (0 the full size) and its threshold.
struct GreyPyramid
{
    // Holds levels + 1 images: level 0 plus one per halving.
    std::vector<QImage> levels;
    int threshold = 0;
};

// False when host memory runs out.
bool makeGreyPyramid(const QImage& exposure, int levels, GreyPyramid& pyramid)
{
    QImage grey = newGreyImage(exposure.width(), exposure.height());
    if (grey.isNull())
        return false;
    // The threshold is taken once at full size and used at every level.
    pyramid.threshold = greyImageAndThreshold(exposure, grey, kMtbPercentile);
    pyramid.levels.push_back(grey);
    for (int k = 1; k <= levels; ++k) {
        QImage half = halveGrey(pyramid.levels.back());
        if (half.isNull())
            return false;
        pyramid.levels.push_back(half);
    }
    return true;
}

} // namespace

GpuFailure estimateOffsetsGpu(const QList<QImage>& exposures, QVector<QPoint>& offsets)
{
    const int n = int(exposures.size());
    // Offsets start at (0, 0). With fewer than two exposures there is nothing to align, and
    // success is returned.
    offsets = QVector<QPoint>(n, QPoint(0, 0));
    if (n < 2)
        return GpuFailure();
    // The level count comes from the first exposure; all exposures share its size.
    const int levels = alignmentLevels(exposures[0].width(), exposures[0].height());
    GpuSteps steps(gpuRuntime());
    // Each exposure's pyramid is made once: the moving one of a pair is the
    // reference of the next.
    GreyPyramid reference;
    if (!makeGreyPyramid(exposures[0], levels, reference))
        return GpuFailure(); // out of memory: no shift rather than a guess
    for (int i = 0; i + 1 < n; ++i) {
        GreyPyramid moving;
        if (!makeGreyPyramid(exposures[i + 1], levels, moving)) {
            // Offsets already chained are cleared, so a host-memory failure yields all-zero
            // offsets reported as success.
            offsets.fill(QPoint(0, 0));
            return GpuFailure();
        }
        int dx = 0;
        int dy = 0;
        // The callback reads the current pair's pyramids by reference, at the level the search
        // asks for.
        const auto countLevel = [&](int level, int sx, int sy, std::int64_t counts[kCandidateCount]) {
            const QImage& grey1 = reference.levels[size_t(level)];
            const QImage& grey2 = moving.levels[size_t(level)];
            return countLevelGpu(steps, grey1, reference.threshold, grey2, moving.threshold, sx, sy,
                                 counts);
        };
        // A false return means a device call failed; steps holds that call, and the offsets are
        // left partly filled.
        if (!searchCoarseToFine(levels, countLevel, dx, dy))
            return steps.failure();
        // Shifts chain through the pairs: if offsets[1] = (2, -1) and the pair 1→2 gives (1, 3),
        // then offsets[2] = (3, 2).
        offsets[i + 1] = offsets[i] + QPoint(dx, dy);
        // The moving pyramid becomes the next reference, so it is not rebuilt.
        reference = std::move(moving);
    }
    return GpuFailure();
}
