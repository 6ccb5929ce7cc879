#include "core/common/result_memory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Blocks from this size on are worth keeping whole pages of, and start on a
// page so that they can be handed back to the kernel page by page.
constexpr std::size_t kLargeBlock = std::size_t(1) << 20;

std::size_t pageSize()
{
#if defined(__linux__)
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return page;
#else
    return 4096;
#endif
}

// The memory of the last results their owners let go (a merge's picture and
// its motion mask), kept for the next merge of the same size: repeated merges
// (a host re-merging as settings change, a batch of one camera's brackets)
// then write into pages that are already there instead of faulting in and
// zeroing 96 MB each time. The block let go last stays as it is, as the next
// merge most likely takes it at once (a batch's next bracket): its pages need
// no making present, and writing them again costs a third of writing pages
// the kernel was told it may take (on this project's machine, with the
// MADV_FREE itself and the walk of the pages, 15 to 25 ms a 48 MB result).
// The kernel may take the pages of the older kept block back under memory
// pressure (MADV_FREE); such a page comes back zeroed on the next write. Kept
// memory of another size is let go as soon as a merge needs new memory, so
// that it never adds to a merge's peak.
struct SpareBlock
{
    void* memory = nullptr;
    std::size_t bytes = 0;
    bool present = false; // every page there, not given to MADV_FREE
};
constexpr int kSpareBlocks = 2;
static_assert(kSpareBlocks >= 2, "the older kept block is the second");

std::mutex& spareLock()
{
    static std::mutex lock;
    return lock;
}

std::array<SpareBlock, kSpareBlocks>& spares()
{
    static std::array<SpareBlock, kSpareBlocks> kept;
    return kept;
}

// The result taken from the block let go last, whose pages are all there:
// prefaultBytes() skips it.
SpareBlock& presentResult()
{
    static SpareBlock block;
    return block;
}

struct ResultBlock
{
    void* memory;
    std::size_t bytes;
};

void allowKernelToTake(const SpareBlock& block)
{
#if defined(__linux__) && defined(MADV_FREE)
    // Large blocks only, and the whole pages inside them only: the rest of
    // the first and last page may belong to the allocator.
    if (block.memory != nullptr && block.present && block.bytes >= kLargeBlock) {
        const std::uintptr_t page = pageSize();
        const auto begin = reinterpret_cast<std::uintptr_t>(block.memory);
        const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
        const std::uintptr_t last = (begin + block.bytes) & ~(page - 1);
        if (first < last)
            madvise(reinterpret_cast<void*>(first), last - first, MADV_FREE);
    }
#else
    (void)block;
#endif
}

// The last ones let go are kept: the next merge is most likely of their size.
void giveBack(void* info)
{
    ResultBlock* block = static_cast<ResultBlock*>(info);
    void* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(spareLock());
        if (presentResult().memory == block->memory)
            presentResult() = SpareBlock();
        std::array<SpareBlock, kSpareBlocks>& kept = spares();
        dropped = kept.back().memory;
        for (int i = kSpareBlocks - 1; i > 0; --i)
            kept[size_t(i)] = kept[size_t(i) - 1];
        // Under the lock: once it is let go, a merge may take the older block
        // and write it, and pages written before the MADV_FREE could be
        // taken by the kernel after it.
        allowKernelToTake(kept[1]);
        kept[1].present = false;
        kept.front() = SpareBlock{block->memory, block->bytes, block->bytes >= kLargeBlock};
    }
    std::free(dropped);
    delete block;
}

// Kept memory of exactly `bytes`, or null; on a miss every kept block is let
// go, as the merge is about to take new memory.
void* takeSpare(std::size_t bytes)
{
    std::array<SpareBlock, kSpareBlocks> stale;
    {
        std::lock_guard<std::mutex> guard(spareLock());
        std::array<SpareBlock, kSpareBlocks>& kept = spares();
        for (SpareBlock& block : kept) {
            if (block.memory != nullptr && block.bytes == bytes) {
                void* found = block.memory;
                if (block.present)
                    presentResult() = block;
                block = SpareBlock();
                return found;
            }
        }
        stale = kept;
        kept = {};
    }
    for (const SpareBlock& block : stale)
        std::free(block.memory);
    return nullptr;
}

// Whether [begin, end) lies in the result whose pages are all there.
bool knownPresent(std::uintptr_t begin, std::uintptr_t end)
{
    std::lock_guard<std::mutex> guard(spareLock());
    const SpareBlock& block = presentResult();
    const auto first = reinterpret_cast<std::uintptr_t>(block.memory);
    return block.memory != nullptr && begin >= first && end <= first + block.bytes;
}

} // namespace

QImage newResultImage(const QSize& size, QImage::Format format, bool zeroed)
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
    if (memory != nullptr) {
        if (zeroed)
            std::memset(memory, 0, bytes);
    } else if (zeroed) {
        // Pages the system zeroes at their first use: untouched rows cost nothing.
        memory = std::calloc(bytes, 1);
        if (memory == nullptr)
            return QImage();
    } else {
        const std::size_t alignment = bytes >= kLargeBlock ? pageSize() : 64;
        if (posix_memalign(&memory, alignment, bytes) != 0)
            return QImage();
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

void prefaultBytes(const void* memory, std::size_t bytes)
{
#if defined(__linux__)
    if (bytes == 0)
        return;
    // The kernel holds the process's memory map for reading during each
    // call, and a thread that maps or unmaps memory meanwhile (a decode
    // taking its file's bytes or letting them go) waits for the whole call:
    // one call for a 96 MB frame kept the other core idle for 40 to 150 ms
    // at a time. So a few MiB at a call.
    constexpr std::uintptr_t kStep = std::uintptr_t(4) << 20;
    const std::uintptr_t page = pageSize();
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    if (knownPresent(begin, begin + bytes))
        return;
    const std::uintptr_t first = begin & ~(page - 1);
    const std::uintptr_t last = (begin + bytes + page - 1) & ~(page - 1);
    for (std::uintptr_t at = first; at < last; at += kStep)
        madvise(reinterpret_cast<void*>(at), std::min(kStep, last - at), MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)bytes;
#endif
}

void prefaultRows(const QImage& image, int y0, int y1)
{
    if (y0 >= y1)
        return;
    const uchar* begin = image.constScanLine(y0);
    const uchar* end = image.constScanLine(y1 - 1) + image.bytesPerLine();
    prefaultBytes(begin, std::size_t(end - begin));
}
