/*
 * Times outside commands as a yardstick. codecFloorMs runs djpeg over every exposure and then one
 * cjpeg of the result, and commandWallMs runs any single command. Both go through runAll, which
 * waits on each process it starts before returning. Both report wall time from a QElapsedTimer.
 * They can also report processor time, taken as the difference of the children's rusage totals
 * before and after, which counts only children already waited for.
 */
#include "codec_floor.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImage>

#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

// Runs the commands, at most `parallel` at a time; false when one fails.
bool runAll(const QString& program, const QList<QStringList>& argumentLists, int parallel)
{
    std::vector<std::unique_ptr<QProcess>> running;
    int next = 0;
    bool ok = true;
    // Processes are waited for in start order, oldest first, so a slot frees only when the oldest
    // ends, even if a later one finished sooner. With five commands and parallel 2, the third
    // starts only after the first has finished.
    while (next < argumentLists.size() || !running.empty()) {
        while (next < argumentLists.size() && int(running.size()) < parallel) {
            auto process = std::make_unique<QProcess>();
            // Standard output goes to the null device, so nothing piles up in the parent's
            // buffers.
            process->setStandardOutputFile(QProcess::nullDevice());
            process->start(program, argumentLists[next++]);
            running.push_back(std::move(process));
        }
        QProcess* first = running.front().get();
        first->waitForFinished(-1);
        // Once a command fails, the result stays false, but the remaining commands still run to
        // the end.
        ok = ok && first->exitStatus() == QProcess::NormalExit && first->exitCode() == 0;
        running.erase(running.begin());
    }
    return ok;
}

// Processor time of the children waited for so far, in milliseconds.
double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Converts a timeval to milliseconds: 2 s and 500000 µs give 2500.
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

double codecFloorMs(const QStringList& jpegFiles, const QString& resultJpeg, int quality,
                    double* cpuMs)
{
    const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (djpeg.isEmpty() || cjpeg.isEmpty())
        return -1.0;
    // cjpeg reads PPM: the result's pixels, prepared outside the timing.
    QTemporaryDir folder;
    // The temporary folder, and the PPM in it, last until the function returns, which is after
    // both runs.
    const QString ppm = folder.filePath(QStringLiteral("result.ppm"));
    if (!QImage(resultJpeg).convertToFormat(QImage::Format_RGB888).save(ppm, "PPM"))
        return -1.0;
    QList<QStringList> decodes;
    for (const QString& file : jpegFiles)
        decodes.append({QStringLiteral("-outfile"), QProcess::nullDevice(), file});
    // The baselines are taken after the PPM is written, so that conversion counts in neither the
    // wall time nor the processor time.
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer clock;
    clock.start();
    // The decodes run as many at once as QThread reports ideal threads. The single encode runs
    // only after every decode has ended.
    if (!runAll(djpeg, decodes, QThread::idealThreadCount()))
        return -1.0;
    if (!runAll(cjpeg, {{QStringLiteral("-quality"), QString::number(quality), QStringLiteral("-outfile"),
                         QProcess::nullDevice(), ppm}}, 1))
        return -1.0;
    const double wall = double(clock.nsecsElapsed()) / 1e6;
    if (cpuMs)
        *cpuMs = childrenCpuMs() - cpuBefore;
    return wall;
}

double commandWallMs(const QString& program, const QStringList& arguments, double* cpuMs)
{
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer clock;
    clock.start();
    if (!runAll(program, {arguments}, 1))
        return -1.0;
    const double wall = double(clock.nsecsElapsed()) / 1e6;
    if (cpuMs)
        *cpuMs = childrenCpuMs() - cpuBefore;
    return wall;
}
