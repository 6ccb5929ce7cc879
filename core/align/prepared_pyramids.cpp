/*
 * Keeps exposures whose bit pyramids were built ahead of a merge, in one mutex-guarded deque with
 * the oldest entries in front. An entry is matched by cache key, size and level count. Taking an
 * entry removes it, so each kept pyramid is handed out at most once. Storing an entry evicts the
 * oldest ones past the count or byte limit.
 */
#include "core/align/prepared_pyramids.h"

#include "core/align/align_cpu.h"

#include <deque>
#include <mutex>
#include <utility>

namespace {

// Enough for the bracket being merged and the one being read beside it, and
// never more memory than a few very large exposures' pyramids.
constexpr size_t kKept = 12;
// The byte limit is 512 MiB.
constexpr size_t kKeptBytes = size_t(512) << 20;

struct Prepared
{
    qint64 key;
    QSize size;
    int levels;
    AlignedExposure prepared;
    // The size is computed once, on insertion, so eviction only sums these fields.
    size_t bytes;
};

// Counts both bit planes of every level, at 8 bytes per 64-bit word.
size_t bytesOf(const BitPyramid& pyramid)
{
    size_t bytes = 0;
    for (const BitLevel& level : pyramid)
        bytes += (level.threshold.size() + level.counted.size()) * sizeof(std::uint64_t);
    return bytes;
}

size_t keptBytes(const std::deque<Prepared>& kept)
{
    size_t bytes = 0;
    for (const Prepared& p : kept)
        bytes += p.bytes;
    return bytes;
}

// Function-local statics are built on first use, and C++ guarantees that this initialisation is
// thread-safe.
std::mutex& storeLock()
{
    static std::mutex lock;
    return lock;
}

std::deque<Prepared>& store()
{
    static std::deque<Prepared> kept;
    return kept;
}

} // namespace

QImage preparePyramid(const QImage& exposure, int levels)
{
    QImage grey;
    AlignedExposure prepared;
    prepared.pyramid = exposureBitPyramid(exposure, levels, grey, &prepared.threshold);
    // A failed build stores nothing and returns a null grey image.
    if (prepared.pyramid.empty())
        return QImage(); // out of memory: the search builds it when it needs it
    keepPreparedExposure(exposure, levels, std::move(prepared));
    return grey;
}

void keepPreparedPyramid(const QImage& exposure, int levels, BitPyramid&& pyramid)
{
    AlignedExposure prepared;
    prepared.pyramid = std::move(pyramid);
    keepPreparedExposure(exposure, levels, std::move(prepared));
}

void keepPreparedExposure(const QImage& exposure, int levels, AlignedExposure&& prepared)
{
    // Skipping empty pyramids means a failed build never takes a slot or pushes out a good entry.
    if (prepared.pyramid.empty())
        return;
    std::lock_guard<std::mutex> guard(storeLock());
    std::deque<Prepared>& kept = store();
    const size_t bytes = bytesOf(prepared.pyramid);
    kept.push_back({exposure.cacheKey(), exposure.size(), levels, std::move(prepared), bytes});
    // Entries are dropped from the front until at most 12 remain and the total fits 512 MiB. The
    // newest entry always stays, even when it alone exceeds the byte limit.
    while (kept.size() > kKept || (kept.size() > 1 && keptBytes(kept) > kKeptBytes))
        kept.pop_front();
}

BitPyramid takePreparedPyramid(const QImage& exposure, int levels)
{
    return takePreparedExposure(exposure, levels).pyramid;
}

AlignedExposure takePreparedExposure(const QImage& exposure, int levels)
{
    std::lock_guard<std::mutex> guard(storeLock());
    std::deque<Prepared>& kept = store();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        // All three keys must match. When duplicates exist, the oldest match is taken.
        if (it->key == exposure.cacheKey() && it->size == exposure.size() && it->levels == levels) {
            AlignedExposure prepared = std::move(it->prepared);
            kept.erase(it);
            return prepared;
        }
    }
    // With no match, the result has an empty pyramid and threshold -1.
    return AlignedExposure();
}
