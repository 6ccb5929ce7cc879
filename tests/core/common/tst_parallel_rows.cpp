/*
 * Checks the row-splitting helpers by counting what each callback sees: parallelForRows hands the
 * callback half-open [begin, end) ranges and parallelForEach hands it single indices. Counts are
 * atomics because ranges may run at the same moment on different threads. The cases cover coverage
 * per row, several outside threads calling at once, a call made from inside a callback, and an
 * exception thrown by one range.
 */
#include "core/common/parallel_rows.h"

#include <QtTest/QTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// The row loops that the merge and the alignment share: every row exactly
// once, from any number of threads at a time, nested loops on the calling
// thread, and a failure in one range handed to the caller.
class ParallelRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyRowOnce_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("minRows");
        for (int rows : {1, 2, 3, 17, 1000})
            for (int minRows : {1, 16})
                QTest::addRow("%d rows, at least %d a thread", rows, minRows) << rows << minRows;
    }

    void everyRowOnce()
    {
        QFETCH(int, rows);
        QFETCH(int, minRows);
        // A vector of atomics must be sized at construction, since std::atomic can be neither
        // copied nor moved.
        std::vector<std::atomic<int>> hits(static_cast<size_t>(rows));
        // Fifty rounds reuse one counter, so any row that is skipped or split twice shows up as a
        // count other than 50.
        for (int round = 0; round < 50; ++round) {
            korvohdr::parallelForRows(rows, [&](int begin, int end) {
                for (int y = begin; y < end; ++y)
                    ++hits[size_t(y)];
            }, minRows);
        }
        for (const std::atomic<int>& h : hits)
            QCOMPARE(h.load(), 50);

        std::vector<std::atomic<int>> items(static_cast<size_t>(rows));
        korvohdr::parallelForEach(rows, [&](int i) { ++items[size_t(i)]; });
        for (const std::atomic<int>& h : items)
            QCOMPARE(h.load(), 1);
    }

    void loopsFromSeveralThreadsAtOnce()
    {
        std::atomic<long long> total{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < 4; ++c) {
            callers.emplace_back([&total] {
                for (int round = 0; round < 200; ++round) {
                    korvohdr::parallelForRows(64, [&](int begin, int end) {
                        // Each caller adds 64 per round, so the sum is 4 callers × 200 rounds × 64
                        // rows = 51200 only if no range is lost or repeated.
                        total += end - begin;
                    }, 1);
                }
            });
        }
        for (std::thread& t : callers)
            t.join();
        QCOMPARE(total.load(), 4LL * 200 * 64);
    }

    void nestedLoopRunsOnTheCallingThread()
    {
        std::atomic<int> inlineCalls{0};
        std::atomic<int> otherCalls{0};
        korvohdr::parallelForRows(8, [&](int, int) {
            const std::thread::id self = std::this_thread::get_id();
            korvohdr::parallelForRows(1000, [&](int begin, int end) {
                // Counted as inline only when the inner loop arrives on the outer range's thread
                // as one whole range, [0, 1000).
                if (std::this_thread::get_id() == self && begin == 0 && end == 1000)
                    ++inlineCalls;
                else
                    ++otherCalls;
            }, 1);
        }, 1);
        QVERIFY(inlineCalls.load() >= 1);
        QCOMPARE(otherCalls.load(), 0);
    }

    void failureReachesTheCaller()
    {
        for (int round = 0; round < 20; ++round) {
            bool caught = false;
            try {
                korvohdr::parallelForRows(100, [](int begin, int) {
                    // With a minimum of 1, the 100 rows may be split, and only the range starting
                    // at row 0 throws; the others finish normally.
                    if (begin == 0)
                        throw std::runtime_error("no memory for a row buffer");
                }, 1);
            } catch (const std::runtime_error&) {
                caught = true;
            }
            QVERIFY(caught);
        }
        // The threads are still there for the next loop.
        std::atomic<int> rows{0};
        // A loop after the failures must still cover all 100 rows exactly once.
        korvohdr::parallelForRows(100, [&](int begin, int end) { rows += end - begin; }, 1);
        QCOMPARE(rows.load(), 100);
    }
};

QTEST_GUILESS_MAIN(ParallelRowsTest)
#include "tst_parallel_rows.moc"
