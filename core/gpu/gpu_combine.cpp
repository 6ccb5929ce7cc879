/*
 * Merges the exposures on the device. Each exposure is uploaded, moved by its offset, into its own
 * band of one pitched buffer, stacked exposure after exposure. The host weight table is copied up,
 * one kernel launch computes every output pixel, and the output is copied back into the QImage row
 * by row. GpuSteps records the first failing call, and that record is what combineExposuresGpu
 * returns.
 */
#include "core/gpu/gpu_combine.h"

#include "core/gpu/gpu_runtime.h"
#include "core/gpu/hdr_kernels.h"
#include "core/common/hdr_weight.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// One thread per output pixel, in blocks of 32 x 4 threads.
constexpr unsigned kMergeBlockX = 32;
// 32 x 4 blocks, rounded up: a 1920 x 1080 result gives a grid of 60 x 270 blocks.
constexpr unsigned kMergeBlockY = 4;

// Exposure rows into one block of the device buffer, moved by `offset`: the
// covered rectangle is copied, the rest of the block set to 0 first.
bool uploadTranslated(GpuSteps& steps, const QImage& exposure, QPoint offset,
                      unsigned char* block, std::size_t pitch)
{
    GpuRuntime& runtime = steps.runtime();
    const int width = exposure.width();
    const int height = exposure.height();
    // The part that stays inside the frame: width 100 with offset x = -3 leaves 97 columns.
    const int coveredWidth = std::max(0, width - std::abs(offset.x()));
    const int coveredHeight = std::max(0, height - std::abs(offset.y()));
    // Zeroing is needed only when shifted; with offset (0, 0) the copy covers every row in full.
    if (offset != QPoint(0, 0)
        && !steps.check(runtime.memset2D(block, pitch, 0, std::size_t(width) * 4u,
                                         std::size_t(height)),
                        "cudaMemset2D"))
        return false;
    // An exposure shifted wholly out of frame leaves its band all zero.
    if (coveredWidth == 0 || coveredHeight == 0)
        return true;
    // A positive offset moves the destination and a negative one skips source rows and columns.
    // For offset (5, -2), source row 2, column 0 lands at band row 0, column 5, so the device
    // reads (x - 5, y + 2).
    unsigned char* target = block + std::size_t(std::max(0, offset.y())) * pitch
                            + std::size_t(std::max(0, offset.x())) * 4u;
    const uchar* source = exposure.constScanLine(std::max(0, -offset.y()))
                          + std::size_t(std::max(0, -offset.x())) * 4u;
    return steps.check(runtime.memcpy2D(target, pitch, source,
                                        std::size_t(exposure.bytesPerLine()),
                                        std::size_t(coveredWidth) * 4u,
                                        std::size_t(coveredHeight), GpuCopyKind::HostToDevice),
                       "cudaMemcpy2D");
}

bool runCombination(GpuSteps& steps, const QList<QImage>& exposures,
                    const QVector<QPoint>& offsets, QImage& result)
{
    GpuRuntime& runtime = steps.runtime();
    const int n = int(exposures.size());
    const int width = result.width();
    const int height = result.height();
    const std::size_t rowBytes = std::size_t(width) * 4u;

    DeviceBuffer input(runtime);
    DeviceBuffer output(runtime);
    DeviceBuffer weights(runtime);
    // One band of `height` rows per exposure: exposure k starts at row k * height.
    if (!steps.check(input.allocatePitch(rowBytes, std::size_t(height) * std::size_t(n)),
                     "cudaMallocPitch"))
        return false;
    const std::size_t pitch = input.pitch();
    // The kernel takes the pitch as an int.
    if (pitch > std::size_t(INT_MAX) && !steps.check(GpuErrorInvalidPitchValue, "cudaMallocPitch"))
        return false;
    const std::size_t tableBytes = sizeof(float) * kHdrWeightTableSize;
    // The output uses the input's pitch, which is how the kernel and the copy back address it.
    if (!steps.check(output.allocate(std::size_t(height) * pitch), "cudaMalloc")
        || !steps.check(weights.allocate(tableBytes), "cudaMalloc")
        || !steps.check(runtime.memcpy1D(weights.data(), hdrWeightTable(), tableBytes,
                                         GpuCopyKind::HostToDevice),
                        "cudaMemcpy"))
        return false;

    for (int k = 0; k < n; ++k) {
        unsigned char* block = input.bytes() + std::size_t(k) * std::size_t(height) * pitch;
        // Exposures past the end of `offsets` are placed unshifted.
        if (!uploadTranslated(steps, exposures[k], k < offsets.size() ? offsets[k] : QPoint(),
                              block, pitch))
            return false;
    }

    GpuDim3 grid;
    grid.x = (unsigned(width) + kMergeBlockX - 1) / kMergeBlockX;
    grid.y = (unsigned(height) + kMergeBlockY - 1) / kMergeBlockY;
    GpuDim3 block;
    block.x = kMergeBlockX;
    block.y = kMergeBlockY;
    if (!steps.check(runtime.launchSimpleHDRKerneluchar(grid, block, output.data(), input.data(),
                                                        weights.data(), width, height, int(pitch),
                                                        n),
                     "simpleHDRKerneluchar launch"))
        return false;

    // The output is copied back from the device pitch into the result's own bytesPerLine stride.
    if (!steps.check(runtime.memcpy2D(result.bits(), std::size_t(result.bytesPerLine()),
                                      output.data(), pitch, rowBytes, std::size_t(height),
                                      GpuCopyKind::DeviceToHost),
                     "cudaMemcpy2D"))
        return false;

    // Explicit releases, so that a failing free is reported too.
    return steps.check(weights.release(), "cudaFree") && steps.check(output.release(), "cudaFree")
           && steps.check(input.release(), "cudaFree");
}

} // namespace

GpuFailure combineExposuresGpu(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                               QImage& result)
{
    GpuSteps steps(gpuRuntime());
    // The bool is not needed: GpuSteps already holds the first failed call.
    runCombination(steps, exposures, offsets, result);
    return steps.failure();
}
