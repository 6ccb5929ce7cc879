#ifndef KORVOHDR_CONCURRENT_JOBS_H
#define KORVOHDR_CONCURRENT_JOBS_H

// Parallel loops of the programs around the library (decoding files side by
// side, rendering synthetic scenes), on Qt's global thread pool.

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QThread>

#include <algorithm>
#include <numeric>
#include <vector>

namespace korvohdrcli {

// Calls body(i) for every i in [0, count), several at once; returns when all are done.
template <typename Body>
void forEachIndex(int count, const Body& body)
{
    std::vector<int> indices(size_t(std::max(count, 0)));
    std::iota(indices.begin(), indices.end(), 0);
    QtConcurrent::blockingMap(indices, [&body](int i) { body(i); });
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
