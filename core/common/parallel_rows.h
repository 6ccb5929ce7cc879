#ifndef KORVOHDR_PARALLEL_ROWS_H
#define KORVOHDR_PARALLEL_ROWS_H

#include <algorithm>
#include <thread>
#include <vector>

namespace korvohdr {

// Number of worker threads a row-parallel loop uses: every core.
inline int parallelThreadCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

// Calls body(begin, end) over disjoint row ranges that cover [0, rows), one
// range per thread, the last range on the calling thread. Small jobs stay on
// the calling thread: below `minRowsPerThread` rows a thread is not worth it.
template <typename Body>
void parallelForRows(int rows, const Body& body, int minRowsPerThread = 16)
{
    if (rows <= 0)
        return;
    const int threads = std::max(1, std::min(parallelThreadCount(), rows / std::max(1, minRowsPerThread)));
    if (threads == 1) {
        body(0, rows);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    const int chunk = (rows + threads - 1) / threads;
    for (int t = 0; t < threads - 1; ++t) {
        const int begin = t * chunk;
        const int end = std::min(rows, begin + chunk);
        if (begin < end)
            workers.emplace_back([&body, begin, end] { body(begin, end); });
    }
    const int lastBegin = (threads - 1) * chunk;
    if (lastBegin < rows)
        body(lastBegin, rows);
    for (std::thread& w : workers)
        w.join();
}

} // namespace korvohdr

#endif // KORVOHDR_PARALLEL_ROWS_H
