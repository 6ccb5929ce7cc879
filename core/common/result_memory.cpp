#include "core/common/result_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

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

namespace {

// The memory of the last result its owner let go, kept for the next merge of
// the same size: repeated merges (a host re-merging as settings change, a
// batch of one camera's brackets) then write into pages that are already
// there instead of faulting in and zeroing 96 MB each time. The kernel may
// take the kept pages back under memory pressure (MADV_FREE); such a page
// comes back zeroed on the next write, which the merge overwrites anyway.
struct SpareResult
{
    void* memory = nullptr;
    std::size_t bytes = 0;
};

std::mutex& spareLock()
{
    static std::mutex lock;
    return lock;
}

SpareResult& spare()
{
    static SpareResult kept;
    return kept;
}

struct ResultBlock
{
    void* memory;
    std::size_t bytes;
};

// The last result let go is the one kept: the next merge is most likely of
// its size.
void giveBack(void* info)
{
    ResultBlock* block = static_cast<ResultBlock*>(info);
#if defined(__linux__) && defined(MADV_FREE)
    // Large blocks only (they start on a huge page; small ones are not worth
    // it), and their whole pages only: the rest of the last page may belong
    // to the allocator.
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    if (block->bytes >= kHugePage)
        madvise(block->memory, block->bytes & ~(page - 1), MADV_FREE);
#endif
    void* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(spareLock());
        SpareResult& kept = spare();
        dropped = kept.memory;
        kept.memory = block->memory;
        kept.bytes = block->bytes;
    }
    std::free(dropped);
    delete block;
}

void* takeSpare(std::size_t bytes)
{
    std::lock_guard<std::mutex> guard(spareLock());
    SpareResult& kept = spare();
    if (kept.memory == nullptr || kept.bytes != bytes)
        return nullptr;
    void* memory = kept.memory;
    kept = SpareResult();
    return memory;
}

} // namespace

QImage newResultImage(const QSize& size, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 width = size.width();
    const qint64 height = size.height();
    // Scan lines as QImage lays them out: whole 32-bit words.
    const qint64 bytesPerLine = ((width * depth + 31) >> 5) << 2;
    if (width <= 0 || height <= 0 || depth <= 0 || bytesPerLine > std::numeric_limits<int>::max()
        || height > std::numeric_limits<qint64>::max() / bytesPerLine)
        return QImage(size, format);
    const std::size_t bytes = std::size_t(bytesPerLine * height);

    void* memory = takeSpare(bytes);
    if (memory == nullptr) {
        // A large result starts on a huge page, so that all of it can have them.
        const std::size_t alignment = bytes >= kHugePage ? std::size_t(kHugePage) : 64;
        if (posix_memalign(&memory, alignment, bytes) != 0)
            return QImage();
        preferHugePages(memory, bytes);
    }
    ResultBlock* block = new (std::nothrow) ResultBlock{memory, bytes};
    if (block == nullptr) {
        std::free(memory);
        return QImage();
    }
    QImage image(static_cast<uchar*>(memory), int(width), int(height), qsizetype(bytesPerLine),
                 format, giveBack, block);
    if (image.isNull())
        giveBack(block);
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
