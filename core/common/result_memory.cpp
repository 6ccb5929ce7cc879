#include "core/common/result_memory.h"

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels answer EINVAL
#endif

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(1) << 21;

} // namespace

void preferHugePages(const void* memory, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole huge pages inside the buffer can be backed by them.
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t end = begin + bytes;
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = end & ~(kHugePage - 1);
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

QImage newResultImage(const QSize& size, QImage::Format format)
{
    QImage image(size, format);
    if (!image.isNull())
        preferHugePages(image.constBits(), std::size_t(image.sizeInBytes()));
    return image;
}

void prefaultRows(const QImage& image, int y0, int y1)
{
#if defined(__linux__)
    if (y0 >= y1)
        return;
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(image.constScanLine(y0));
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(image.constScanLine(y1 - 1))
                               + std::uintptr_t(image.bytesPerLine());
    const std::uintptr_t first = begin & ~(page - 1);
    const std::uintptr_t last = (end + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)image;
    (void)y0;
    (void)y1;
#endif
}
