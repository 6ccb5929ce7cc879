#include "cli/memory_budget.h"

#include <QtCore/QFile>
#include <QtCore/QThread>

#include <sys/resource.h>

namespace {

// A "Key:   123 kB" line of a /proc file, in bytes; -1 when absent.
qint64 procKilobytes(const char* file, const QByteArray& key)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(key + ':')) {
            bool ok = false;
            const qint64 kb = line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok ? kb * 1024 : -1;
        }
    }
    return -1;
}

// What exposure fusion holds beside the exposures and the result: its bands
// (at most 48 MB, or at least 32 rows of colours and weight of every exposure
// and the levels under them, about 20 bytes a pixel of a row per exposure;
// 64 MiB are counted, which also covers most of the detail of the two levels
// under the finest held whole, 1.25 bytes a pixel, 30 MB at 24 megapixels and
// twice that for a 16-bit result), the coarse levels of every exposure held
// whole (six channels of 4 bytes at a 64th of the pixels and the levels
// above, about half a byte a pixel per exposure), and each thread's rows of
// the finest level. Five 24-megapixel exposures peaked at 759 to 777 MB
// merged by fusion with alignment; the whole count for them (about 810 MB)
// stays above the peak.
qint64 fusionBandBytes(qint64 pixels, qint64 width, int exposures)
{
    const qint64 bands = qMax<qint64>(qint64(64) << 20, 32 * width * 20 * exposures);
    const qint64 coarse = pixels * exposures / 2;
    const qint64 threads = qint64(QThread::idealThreadCount()) * (qint64(1) << 20);
    return bands + coarse + threads;
}

} // namespace

qint64 availableMemory()
{
    qint64 available = procKilobytes("/proc/meminfo", "MemAvailable");
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Under an address-space limit every thread's stack and malloc arena
        // counts too, though little of them is ever touched.
        const qint64 used = procKilobytes("/proc/self/status", "VmSize");
        const qint64 threads = (qint64(QThread::idealThreadCount()) + 1) * (qint64(72) << 20);
        const qint64 left = qint64(limit.rlim_cur) - qMax<qint64>(used, 0) - threads;
        available = available < 0 ? left : qMin(available, left);
    }
    return available;
}

qint64 bracketMemoryNeed(const QList<QSize>& sizes, bool merge, bool align, bool fusion, bool deghost)
{
    // Measured peaks: five 24-megapixel exposures take 551 MB to align and
    // 584 MB to merge, with or without alignment: the decoded exposures at 4
    // bytes a pixel, the result at 4, and alignment's grey pyramids and
    // bitmaps at about 3 bytes a pixel of one exposure, released before the
    // result is made. Counting both, and the program itself, stays on the
    // safe side. Nine exposures (824 MiB decoded) peak at 924 MiB merged and
    // 945 MiB with ghost removal, against the 1016 MiB counted here: the
    // bitmaps grow by a third of a byte a pixel per exposure (4 bytes with
    // nine), still within the two terms together.
    constexpr qint64 programBytes = qint64(32) << 20;
    qint64 need = programBytes;
    qint64 first = -1;
    qint64 firstWidth = 0;
    int count = 0;
    qint64 exposureBytes = 0;
    for (const QSize& size : sizes) {
        if (!size.isValid())
            continue;
        const qint64 pixels = qint64(size.width()) * size.height();
        if (first < 0) {
            first = pixels;
            firstWidth = size.width();
        }
        need += pixels * 4;
        exposureBytes += pixels * 4;
        ++count;
    }
    if (first > 0 && align)
        need += first * 3;
    if (first > 0 && merge)
        need += first * 4;
    if (first > 0 && merge && fusion)
        need += fusionBandBytes(first, firstWidth, count);
    // Ghost removal on a fusion fuses a mended copy of every exposure again
    // into a second result.
    if (first > 0 && merge && fusion && deghost)
        need += exposureBytes + first * 4;
    return need;
}

QString memoryText(qint64 bytes)
{
    const double mb = double(bytes) / (1024.0 * 1024.0);
    if (mb >= 1024.0)
        return QStringLiteral("%1 GB").arg(mb / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(qMax<qint64>(1, qRound64(mb)));
}

bool checkMemory(const QList<QSize>& sizes, bool merge, bool align, qint64 limit, QString& error,
                 bool fusion, bool deghost)
{
    const qint64 need = bracketMemoryNeed(sizes, merge, align, fusion, deghost);
    const bool given = limit >= 0;
    const qint64 allowed = given ? limit : availableMemory();
    if (allowed < 0 || need <= allowed)
        return true;
    error = QStringLiteral("Not enough memory to %1 these pictures. They need about %2, and %3 %4.")
                .arg(merge ? QStringLiteral("merge") : QStringLiteral("align"))
                .arg(memoryText(need), memoryText(allowed),
                     given ? QStringLiteral("is the limit set with --max-memory")
                           : QStringLiteral("is available (--max-memory sets another limit)"));
    return false;
}
