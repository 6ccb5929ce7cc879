#ifndef KORVOHDR_PARALLEL_ROWS_H
#define KORVOHDR_PARALLEL_ROWS_H

// The parallel loops of the CPU code: row ranges over every core, and a few
// items of uneven cost side by side, on one pool of threads that wait.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvohdr {

// Number of worker threads a row-parallel loop uses: every core. Asked once:
// the C library reads it from the file system at every call.
inline int parallelThreadCount()
{
    static const int count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : int(n);
    }();
    return count;
}

// Set on a thread while it runs part of a parallel loop: a loop nested in a
// loop body runs on its own thread, as the outer loop already uses every core.
inline thread_local bool t_insideParallelLoop = false;

class ParallelLoopScope
{
public:
    ParallelLoopScope() : m_outer(t_insideParallelLoop) { t_insideParallelLoop = true; }
    ~ParallelLoopScope() { t_insideParallelLoop = m_outer; }
    ParallelLoopScope(const ParallelLoopScope&) = delete;
    ParallelLoopScope& operator=(const ParallelLoopScope&) = delete;

private:
    bool m_outer;
};

// Threads that wait for row ranges, so that the many short parallel steps of
// an alignment do not each pay for starting a thread. Created by the first
// parallel loop and never destroyed (its threads sleep until the process
// ends). One loop at a time uses it; a loop that finds it busy (another
// thread's, or a loop nested in a loop body) starts threads of its own.
class RowThreadPool
{
public:
    static RowThreadPool& instance()
    {
        static RowThreadPool* pool = new RowThreadPool(parallelThreadCount() - 1);
        return *pool;
    }

    // Runs task(i) for i in [0, tasks), on the pool and the calling thread.
    // False, with nothing run, when the pool is busy.
    bool tryRun(int tasks, const std::function<void(int)>& task)
    {
        std::unique_lock<std::mutex> owner(m_busy, std::try_to_lock);
        if (!owner.owns_lock())
            return false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_task = &task;
            m_tasks = tasks;
            m_next = 0;
            m_pending = tasks;
            m_left.store(tasks);
            ++m_generation;
            m_published.store(m_generation);
        }
        m_wake.notify_all();
        {
            ParallelLoopScope scope;
            work();
        }
        spinWhile([this] { return m_left.load() != 0; });
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [this] { return m_pending == 0; });
        m_task = nullptr;
        // A task's exception reaches the caller once every task has ended.
        if (m_failure) {
            std::exception_ptr failure = m_failure;
            m_failure = nullptr;
            guard.unlock();
            std::rethrow_exception(failure);
        }
        return true;
    }

private:
    explicit RowThreadPool(int workers)
    {
        for (int i = 0; i < workers; ++i)
            std::thread([this] { workerLoop(); }).detach();
    }

    // Takes tasks of the current run until none is left. A task is claimed
    // under the lock, and the run cannot end while a claimed task is pending,
    // so a thread that wakes late never runs a task of a finished run.
    void work()
    {
        for (;;) {
            const std::function<void(int)>* task;
            int index;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_task == nullptr || m_next >= m_tasks)
                    return;
                task = m_task;
                index = m_next++;
            }
            std::exception_ptr failure;
            try {
                (*task)(index);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> guard(m_lock);
            if (failure && !m_failure)
                m_failure = failure;
            m_left.store(--m_pending);
            if (m_pending == 0)
                m_done.notify_all();
        }
    }

    // A parallel step is often followed by another within microseconds:
    // waiting briefly awake saves the sleep and wake-up of a thread.
    template <typename Condition>
    static void spinWhile(const Condition& condition)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (condition() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }

    void workerLoop()
    {
        unsigned long long seen = 0;
        for (;;) {
            spinWhile([&] { return m_published.load() == seen; });
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_wake.wait(guard, [&] { return m_generation != seen; });
                seen = m_generation;
            }
            ParallelLoopScope scope;
            work();
        }
    }

    std::mutex m_busy;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(int)>* m_task = nullptr;
    int m_tasks = 0;
    int m_next = 0;
    int m_pending = 0;
    unsigned long long m_generation = 0;
    std::exception_ptr m_failure;
    // Copies of m_pending and m_generation for the waits before sleeping.
    std::atomic<int> m_left{0};
    std::atomic<unsigned long long> m_published{0};
};

// Calls body(begin, end) over disjoint row ranges that cover [0, rows), one
// range per core. Small jobs stay on the calling thread: below
// `minRowsPerThread` rows a thread is not worth it. Inside another parallel
// loop's body the whole range runs on the calling thread.
template <typename Body>
void parallelForRows(int rows, const Body& body, int minRowsPerThread = 16)
{
    if (rows <= 0)
        return;
    const int threads = std::max(1, std::min(parallelThreadCount(), rows / std::max(1, minRowsPerThread)));
    if (threads == 1 || t_insideParallelLoop) {
        body(0, rows);
        return;
    }
    const int chunk = (rows + threads - 1) / threads;
    const std::function<void(int)> range = [&body, chunk, rows](int t) {
        const int begin = t * chunk;
        const int end = std::min(rows, begin + chunk);
        if (begin < end)
            body(begin, end);
    };
    if (RowThreadPool::instance().tryRun(threads, range))
        return;
    std::vector<std::exception_ptr> failures(static_cast<size_t>(threads));
    auto guarded = [&range, &failures](int t) {
        ParallelLoopScope scope;
        try {
            range(t);
        } catch (...) {
            failures[size_t(t)] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads) - 1);
    for (int t = 0; t < threads - 1; ++t)
        workers.emplace_back(guarded, t);
    guarded(threads - 1);
    for (std::thread& w : workers)
        w.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

// Calls body(i) for every i in [0, count), each on whichever core is free
// next: for a few items of uneven cost (exposures, pairs).
template <typename Body>
void parallelForEach(int count, const Body& body)
{
    if (count <= 0)
        return;
    const std::function<void(int)> item = [&body](int i) { body(i); };
    if (count == 1 || parallelThreadCount() == 1 || t_insideParallelLoop
        || !RowThreadPool::instance().tryRun(count, item)) {
        ParallelLoopScope scope;
        for (int i = 0; i < count; ++i)
            body(i);
    }
}

} // namespace korvohdr

#endif // KORVOHDR_PARALLEL_ROWS_H
