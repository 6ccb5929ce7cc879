// korvohdr_bench_raw [--repeat R] [RAW...]: the raw merge of a bracket into a
// DNG (KorvoHDRRawMerge::mergeToDng: reading, merging, writing) against the
// floor, LibRaw unpacking the same frames alone on every core (open and
// unpack, one LibRaw object per thread), best of R in turns; then the
// merge's peak resident memory, in a process of its own, against the
// mosaics plus the output. Without files: five frames of the real ARW beside
// the project.

#include <KorvoHDRRawMerge.h>

#include <libraw/libraw.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// LibRaw's unpacking alone, the frames taken by whichever core is free.
double unpackAllMs(const QStringList& paths, qint64& photosites)
{
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> next{0};
    std::atomic<qint64> total{0};
    auto work = [&] {
        for (int k = next++; k < paths.size(); k = next++) {
            std::unique_ptr<LibRaw> raw(new LibRaw);
            if (raw->open_file(QFile::encodeName(paths[k]).constData()) != LIBRAW_SUCCESS
                || raw->unpack() != LIBRAW_SUCCESS) {
                std::fprintf(stderr, "LibRaw cannot unpack %s\n", qPrintable(paths[k]));
                std::exit(1);
            }
            total += qint64(raw->imgdata.sizes.width) * raw->imgdata.sizes.height;
        }
    };
    std::vector<std::thread> threads;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < cores; ++t)
        threads.emplace_back(work);
    for (std::thread& t : threads)
        t.join();
    photosites = total;
    return double(clock.nsecsElapsed()) / 1e6;
}

// The whole merge; `combineMs` is its merging and writing, the rest reading.
double mergeMs(const QStringList& paths, const QString& output, double& combineMs)
{
    QElapsedTimer clock;
    clock.start();
    QString error;
    KorvoHDRMergeReport report;
    if (!KorvoHDRRawMerge::mergeToDng(paths, KorvoHDRMergeOptions(), output, error, &report)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    combineMs = double(report.stageMs(KorvoHDRMergeReport::CombineStage));
    return double(clock.nsecsElapsed()) / 1e6;
}

// The merge in a child process; its peak resident memory in MiB.
double mergePeakMiB(const QStringList& paths, const QString& output)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        QString error;
        ::_exit(KorvoHDRRawMerge::mergeToDng(paths, KorvoHDRMergeOptions(), output, error) ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the merge in the child process failed\n");
        std::exit(1);
    }
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int repeat = 3;
    QStringList paths;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--repeat") && i + 1 < arguments.size())
            repeat = std::max(1, arguments[++i].toInt());
        else
            paths.append(arguments[i]);
    }
    QTemporaryDir dir;
    if (paths.isEmpty()) {
        const QString arw = QDir(QStringLiteral(KORVOHDR_RAW_DIR)).filePath(QStringLiteral("_DSC2164.ARW"));
        if (!QFileInfo::exists(arw)) {
            std::fprintf(stderr, "no raw files given and %s is absent\n", qPrintable(arw));
            return 1;
        }
        for (int k = 0; k < 5; ++k) {
            paths.append(dir.filePath(QStringLiteral("frame_%1.ARW").arg(k + 1)));
            QFile::link(arw, paths.last());
        }
    }
    const QString output = dir.filePath(QStringLiteral("merged.dng"));
    qint64 photosites = 0;
    double floor = 1e30, ours = 1e30, combine = 0;
    for (int r = 0; r < repeat; ++r) {
        floor = std::min(floor, unpackAllMs(paths, photosites));
        double c = 0;
        const double whole = mergeMs(paths, output, c);
        if (whole < ours) {
            ours = whole;
            combine = c;
        }
    }
    const double peak = mergePeakMiB(paths, output);
    const double mosaicsMiB = double(photosites) * 2.0 / (1024.0 * 1024.0);
    const double outputMiB = mosaicsMiB / double(paths.size());
    std::printf("| frames | photosites (MP) | merge to DNG (ms) | of which merging and writing (ms) | LibRaw unpack alone (ms) | ratio | peak (MiB) | mosaics + output (MiB) | peak ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %d | %.1f | %.0f | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |\n", int(paths.size()),
                double(photosites) / paths.size() / 1e6, ours, combine, floor, ours / floor, peak,
                mosaicsMiB + outputMiB, peak / (mosaicsMiB + outputMiB));
    return 0;
}
