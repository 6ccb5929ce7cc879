#include "core/engine/decoding_alignment.h"

#include "core/align/bit_pyramid.h"
#include "core/align/prepared_pyramids.h"
#include "core/common/cpu_features.h"
#include "core/common/grey_image.h"
#include "core/common/mtb_search.h"
#include "core/common/parallel_rows.h"
#include "core/common/result_memory.h"

#include <QtGui/QRgb>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A table entry holds at most 2^32 - 1: flushed well before.
constexpr qint64 kFlushPixels = qint64(1) << 31;

// The memory of grey images let go, for the next pictures of the same size:
// a bracket's or a batch's frames are all of one size, and a grey image
// mapped afresh for each was a fault and a cleared page every 4 KiB (in a
// batch of 12 MP frames as much kernel time as the grey conversion itself).
// As many are kept as frames a batch decodes at once.
constexpr size_t kSpareGreys = 2;

struct GreyBlock
{
    void* memory;
    size_t bytes;
};

std::mutex& spareLock()
{
    static std::mutex lock;
    return lock;
}

// Never destroyed: a grey image let go while the program exits still finds
// it, and the memory it keeps stays reachable rather than lost.
std::vector<GreyBlock>& spareGreys()
{
    static std::vector<GreyBlock>* const kept = new std::vector<GreyBlock>;
    return *kept;
}

void keepGreyMemory(void* info)
{
    GreyBlock* block = static_cast<GreyBlock*>(info);
    void* dropped = block->memory;
    {
        std::lock_guard<std::mutex> guard(spareLock());
        std::vector<GreyBlock>& kept = spareGreys();
        if (kept.size() < kSpareGreys) {
            kept.push_back(*block);
            dropped = nullptr;
        }
    }
    std::free(dropped);
    delete block;
}

// Kept memory of exactly `bytes`, or null; kept memory of another size is
// let go then, as a picture of a new size is about to take its own.
void* takeGreyMemory(size_t bytes)
{
    std::vector<GreyBlock> stale;
    {
        std::lock_guard<std::mutex> guard(spareLock());
        std::vector<GreyBlock>& kept = spareGreys();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->bytes == bytes) {
                void* found = it->memory;
                kept.erase(it);
                return found;
            }
        }
        stale.swap(kept);
    }
    for (const GreyBlock& block : stale)
        std::free(block.memory);
    return nullptr;
}

// Copies `bytes` from `source` (in the cache) to `target` (a grey image, in
// memory) without reading `target` into the cache first: the grey image is
// read again only once the whole picture is decoded, long after the band
// would have left the cache, so a plain store's read of the line it writes
// was memory traffic for nothing (about a third of the grey conversion).
void streamBytes(uchar* target, const uchar* source, size_t bytes)
{
#if defined(__SSE2__)
    const size_t head = std::min(bytes, size_t(-reinterpret_cast<std::uintptr_t>(target) & 15));
    std::memcpy(target, source, head);
    size_t at = head;
    for (; at + 16 <= bytes; at += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(target + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at)));
    }
    std::memcpy(target + at, source + at, bytes - at);
#else
    std::memcpy(target, source, bytes);
#endif
}

// Rows ahead of the one read whose lines the pass over the grey image asks
// for: about 64 KB at 4000 pixels a row.
constexpr int kRowsAhead = 16;

void prefetchRow(const uchar* row, int width)
{
    for (int x = 0; x < width; x += 64)
        __builtin_prefetch(row + x);
}

// Streamed stores are ordered before what the thread writes next, and seen by
// the threads it hands the grey image to.
void finishStreaming()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

const QList<QRgb>& greyTable()
{
    static const QList<QRgb> table = [] {
        QList<QRgb> colours(256);
        for (int g = 0; g < 256; ++g)
            colours[g] = qRgb(g, g, g);
        return colours;
    }();
    return table;
}

// newGreyImage(), in memory let go by an earlier grey image of the size when
// there is some, else in fresh memory made present before it is written.
QImage recycledGreyImage(int width, int height)
{
    const qsizetype bytesPerLine = (qsizetype(width) + 3) & ~qsizetype(3);
    if (width <= 0 || height <= 0 || bytesPerLine > std::numeric_limits<int>::max()
        || height > std::numeric_limits<qsizetype>::max() / bytesPerLine)
        return newGreyImage(width, height);
    const size_t bytes = size_t(bytesPerLine) * size_t(height);
    void* memory = takeGreyMemory(bytes);
    const bool fresh = memory == nullptr;
    if (fresh && posix_memalign(&memory, 4096, bytes) != 0)
        return QImage();
    GreyBlock* block = new (std::nothrow) GreyBlock{memory, bytes};
    if (!block) {
        std::free(memory);
        return QImage();
    }
    QImage grey(static_cast<uchar*>(memory), width, height, bytesPerLine, QImage::Format_Indexed8,
                keepGreyMemory, block);
    if (grey.isNull()) {
        keepGreyMemory(block);
        return grey;
    }
    grey.setColorTable(greyTable());
    if (fresh)
        prefaultRows(grey, 0, grey.height());
    return grey;
}

} // namespace

bool DecodingAlignment::start(int width, int height, bool blockMeans)
{
    m_grey = recycledGreyImage(width, height);
    m_withMeans = blockMeans && m_means.start(width, height);
    m_rowsAdded = 0;
    m_avx2 = korvohdr::cpuHasAvx2();
    m_sample.fill(0);
    std::fill(&m_tables[0][0], &m_tables[0][0] + 4 * 256, 0u);
    m_counted = 0;
    return !m_grey.isNull();
}

void DecodingAlignment::addRows(const uchar* first, qsizetype stride, int y0, int y1)
{
    if (m_grey.isNull() || y0 != m_rowsAdded || y1 > m_grey.height())
        return; // rows out of order: finish() prepares nothing
    const int w = m_grey.width();
    const qsizetype bandStride = (qsizetype(w) + 63) & ~qsizetype(63);
    m_band.resize(size_t(bandStride) * size_t(y1 - y0));
    for (int y = y0; y < y1; ++y) {
        uchar* grey = m_band.data() + qsizetype(y - y0) * bandStride;
        greyRow(reinterpret_cast<const QRgb*>(first + qsizetype(y - y0) * stride), w, grey, m_avx2);
        streamBytes(m_grey.scanLine(y), grey, size_t(w));
        if (y % kGreySampleStep != 0)
            continue;
        countGreyRow(grey, w, m_tables);
        m_counted += w;
        if (m_counted >= kFlushPixels)
            flushTables();
    }
    finishStreaming();
    if (m_withMeans)
        m_means.addRows(m_band.data(), bandStride, y0, y1);
    m_rowsAdded = y1;
}

void DecodingAlignment::flushTables()
{
    flushGreyTables(m_tables, m_sample.data());
    m_counted = 0;
}

QImage DecodingAlignment::finish(const QImage& exposure)
{
    QImage grey = std::exchange(m_grey, QImage());
    if (grey.isNull() || m_rowsAdded != grey.height() || exposure.size() != grey.size()
        || (exposure.format() != QImage::Format_RGB32 && exposure.format() != QImage::Format_ARGB32))
        return QImage();
    flushTables();
    const int w = grey.width();
    const int h = grey.height();
    const std::int64_t sampled = std::int64_t(w) * ((h + kGreySampleStep - 1) / kGreySampleStep);
    const int low = greyWindowStart(m_sample.data(), sampled, kMtbPercentile);
    // The grey image is out of the cache by now, and reading it is what the
    // threshold's count and the packing of level 0 cost: one pass does both,
    // packing with the threshold the sample points at. That is the picture's
    // own for about four frames in five (else one level lower, seldom
    // further); when it is not, level 0 is packed again.
    const int guess = thresholdFromHistogram(m_sample.data(), sampled, kMtbPercentile);
    BitPyramid pyramid(1);
    BitLevel& full = pyramid[0];
    if (!allocateBitLevel(full, w, h))
        return QImage();
    const bool avx2 = m_avx2;
    const auto packRow = [&](int y, int threshold) {
        packBitRow(grey.constScanLine(y), w, threshold, kMtbNoise,
                   full.threshold.data() + size_t(y) * size_t(full.words),
                   full.counted.data() + size_t(y) * size_t(full.words), avx2);
    };
    const int minRows = std::max(1, (1 << 15) / std::max(1, w));
    std::int64_t window[1 + kGreyWindow] = {};
    std::mutex sumLock;
    korvohdr::parallelForRows(h, [&](int y0, int y1) {
        std::int64_t local[1 + kGreyWindow] = {};
        for (int y = y0; y < y1; ++y) {
            // The pass waits on memory more than it counts (a grey row in the
            // cache is counted and packed in a quarter of the time): the
            // lines of a row further down are asked for while this one is
            // worked on (about a sixth less processor time for the pass).
            if (y + kRowsAhead < y1)
                prefetchRow(grey.constScanLine(y + kRowsAhead), w);
            countGreyWindow(grey.constScanLine(y), w, low, local, avx2);
            packRow(y, guess);
        }
        std::lock_guard<std::mutex> guard(sumLock);
        for (int k = 0; k <= kGreyWindow; ++k)
            window[k] += local[k];
    }, minRows);
    const int threshold = greyThresholdFromWindow(grey, low, window, kMtbPercentile);
    if (threshold != guess) {
        korvohdr::parallelForRows(h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                packRow(y, threshold);
        }, minRows);
    }
    const int levels = alignmentLevels(w, h);
    if (!addHalvedBitLevels(pyramid, levels))
        return QImage();
    // The threshold and the sampled rows' histogram go with the pyramid: a
    // later search that leaves some places out (ghost removal's) needs no
    // grey image of its own where its threshold comes out the same.
    AlignedExposure prepared;
    prepared.pyramid = std::move(pyramid);
    prepared.threshold = threshold;
    prepared.sampled = true;
    std::copy(m_sample.begin(), m_sample.end(), prepared.sample.begin());
    keepPreparedExposure(exposure, levels, std::move(prepared));
    return grey;
}
