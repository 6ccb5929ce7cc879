#ifndef KORVOHDR_CONCURRENT_JOBS_H
#define KORVOHDR_CONCURRENT_JOBS_H

// Parallel loops of the programs around the library (decoding files side by
// side, rendering synthetic scenes). Plain standard threads rather than Qt's
// pool: a loop is a handful of long jobs, so starting its threads costs
// nothing worth saving, and the hand-over stays visible to the thread
// checkers the tests run under.

#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace korvohdrcli {

// Calls body(i) for every i in [0, count), several at once; returns when all
// are done. The first exception a call throws reaches the caller, after every
// call has ended; calls not yet started then do not start.
template <typename Body>
void forEachIndex(int count, const Body& body)
{
    if (count <= 0)
        return;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        for (int i = next++; i < count && !failed.load(); i = next++) {
            try {
                body(i);
            } catch (...) {
                std::lock_guard<std::mutex> guard(failureLock);
                if (!failure)
                    failure = std::current_exception();
                failed.store(true);
            }
        }
    };
    const int workers = std::min(count, std::max(1, QThread::idealThreadCount())) - 1;
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    for (int t = 0; t < workers; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Calls body(y0, y1) over bands of rows that together cover [0, rows).
template <typename Body>
void forRowBands(int rows, const Body& body)
{
    const int bands = std::max(1, std::min(rows, QThread::idealThreadCount() * 4));
    forEachIndex(bands, [&](int b) {
        body(int(qint64(rows) * b / bands), int(qint64(rows) * (b + 1) / bands));
    });
}

} // namespace korvohdrcli

#endif // KORVOHDR_CONCURRENT_JOBS_H
