#include "core/gpu/gpu_combine.h"

#include "core/gpu/gpu_resources.h"
#include "core/gpu/gpu_run_record.h"
#include "core/gpu/gpu_runtime.h"
#include "core/gpu/hdr_kernels.h"
#include "core/merge/hdr_weight.h"

#include <climits>

static_assert(hdrkernels::kTruncationTolerance == kHdrTruncationTolerance,
              "the device merge truncates as the CPU merge does");

namespace {

// One thread per output pixel, in blocks of 32 x 4 threads.
constexpr unsigned kMergeBlockX = 32;
constexpr unsigned kMergeBlockY = 4;

bool runCombination(GpuSteps& steps, const QList<QImage*>& exposures, QImage& result)
{
    GpuRuntime& runtime = steps.runtime();
    const int n = int(exposures.size());
    const int width = result.width();
    const int height = result.height();
    const std::size_t rowBytes = std::size_t(width) * 4u;

    DeviceBuffer input(runtime);
    DeviceBuffer output(runtime);
    if (!steps.check(input.allocatePitch(rowBytes, std::size_t(height) * std::size_t(n)),
                     "cudaMallocPitch"))
        return false;
    const std::size_t pitch = input.pitch();
    if (pitch > std::size_t(INT_MAX) && !steps.check(GpuErrorInvalidPitchValue, "cudaMallocPitch"))
        return false;
    if (!steps.check(output.allocate(std::size_t(height) * pitch), "cudaMalloc"))
        return false;

    for (int k = 0; k < n; ++k) {
        const QImage* exposure = exposures[k];
        unsigned char* target = input.bytes() + std::size_t(k) * std::size_t(height) * pitch;
        if (!steps.check(runtime.memcpy2D(target, pitch, exposure->constBits(),
                                          std::size_t(exposure->bytesPerLine()), rowBytes,
                                          std::size_t(height), GpuCopyKind::HostToDevice),
                         "cudaMemcpy2D"))
            return false;
    }

    GpuDim3 grid;
    grid.x = (unsigned(width) + kMergeBlockX - 1) / kMergeBlockX;
    grid.y = (unsigned(height) + kMergeBlockY - 1) / kMergeBlockY;
    GpuDim3 block;
    block.x = kMergeBlockX;
    block.y = kMergeBlockY;
    if (!steps.check(runtime.launchSimpleHDRKerneluchar(grid, block, output.data(), input.data(),
                                                        width, height, int(pitch), n),
                     "simpleHDRKerneluchar launch"))
        return false;

    if (!steps.check(runtime.memcpy2D(result.bits(), std::size_t(result.bytesPerLine()),
                                      output.data(), pitch, rowBytes, std::size_t(height),
                                      GpuCopyKind::DeviceToHost),
                     "cudaMemcpy2D"))
        return false;

    return steps.check(output.release(), "cudaFree") && steps.check(input.release(), "cudaFree");
}

bool isWord32(const QImage& image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
}

} // namespace

bool combineExposuresGpu(const QList<QImage*>& exposures, QImage& result)
{
    // After a GPU failure earlier in this merge the CPU does the rest, unannounced.
    if (gpuRunRecord().fellBack)
        return false;
    bool fits = !exposures.isEmpty() && !result.isNull()
                && result.format() == QImage::Format_RGB32;
    for (const QImage* exposure : exposures)
        fits = fits && exposure != nullptr && isWord32(*exposure)
               && exposure->size() == result.size();
    if (!fits) {
        noteGpuFallback();
        return false;
    }

    GpuRuntime& runtime = gpuRuntime();
    GpuSteps steps(runtime);
    if (runCombination(steps, exposures, result)) {
        noteGpuStepRan(runtime.name());
        return true;
    }
    steps.warn("the merge runs on the CPU");
    noteGpuFallback(steps.failedCall());
    return false;
}
