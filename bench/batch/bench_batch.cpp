// Times `korvohdr batch` over a folder of brackets of 12 MP JPEGs made with the
// bracket generator, against the codec floor of the same work: decoding every
// frame and encoding every result, each on both cores, with nothing else to
// do. Also reports the batch's peak memory against what two brackets hold
// (five exposures and a result each, 32 bits a pixel). Best of three runs
// each, in turns, in wall time and in processor time (user and system, every
// thread; under load the wall time follows what the scheduler grants).
//
//   korvohdr_bench_batch [BRACKETS] [WIDTHxHEIGHT] [--align]   (default 12 4000x3000)
//
// With --align the batch aligns each bracket (the floor stays the codec's).
// With KORVOHDR_BENCH_BEFORE set to another korvohdr program (and
// KORVOHDR_BENCH_BEFORE_LIBS to the folder of its library, when it needs
// one), that program's batch runs in the same turns, and its row is printed
// against the same floor: two versions compared in one run. With
// KORVOHDR_BENCH_CARD naming a folder, the brackets are written there and
// kept (or taken from it when it already holds them), for profiling the
// batch on its own.

#include "cli/bracket_generator.h"

#include <KorvoHDRImageFile.h>

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sys/resource.h>

namespace {

constexpr int kExposures = 5;
constexpr int kQuality = 90;

double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall time; `cpu` receives the processor time (every thread) it took.
template <typename Body>
qint64 timedOnBothCores(const QStringList& items, const Body& body, double& cpu)
{
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    const double before = cpuMs(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    QtConcurrent::blockingMap(&pool, items, body);
    const qint64 wall = clock.elapsed();
    cpu = cpuMs(RUSAGE_SELF) - before;
    return wall;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const bool align = argc > 1 && QByteArray(argv[argc - 1]) == "--align";
    if (align)
        --argc;
    const int brackets = argc > 1 ? std::max(1, atoi(argv[1])) : 12;
    QSize size(4000, 3000);
    if (argc > 2) {
        const QStringList parts = QString::fromLatin1(argv[2]).split(QLatin1Char('x'));
        size = QSize(parts.value(0).toInt(), parts.value(1).toInt());
    }
    QTemporaryDir dir;
    const QString keptCard = qEnvironmentVariable("KORVOHDR_BENCH_CARD");
    const QString card = keptCard.isEmpty() ? dir.filePath(QStringLiteral("card")) : keptCard;
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(card);
    const bool written = !QDir(card).entryList(QDir::Files).isEmpty();

    // Three scenes, reused: the work of a frame does not depend on its scene.
    if (!written)
        std::printf("writing %d brackets of %d x %d x %d JPEG (quality %d)...\n", brackets,
                    kExposures, size.width(), size.height(), kQuality);
    QStringList frames;
    for (int s = 0; s < 3 && s < brackets && !written; ++s) {
        BracketParameters parameters = BracketParameters::sized(
            size.width(), size.height(), kExposures, quint32(s + 1));
        const SyntheticBracket bracket = generateBracket(parameters);
        for (int b = s; b < brackets; b += 3) {
            for (int k = 0; k < kExposures; ++k) {
                const QString path = QDir(card).filePath(
                    QStringLiteral("B%1_%2.jpg").arg(b, 3, 10, QChar('0')).arg(k));
                KorvoHDRImageWriteOptions options;
                options.setQuality(kQuality);
                QString error;
                if (!KorvoHDRImageFile::write(path, bracket.exposures[k], options, error)) {
                    std::fprintf(stderr, "%s\n", qPrintable(error));
                    return 1;
                }
            }
        }
    }
    frames = QDir(card).entryList(QDir::Files, QDir::Name);
    for (QString& f : frames)
        f = QDir(card).filePath(f);

    // Best of three of each, in turns, so that a burst of load on the
    // machine hits ours and the floor alike.
    constexpr int kRuns = 3;
    qint64 batchMs = std::numeric_limits<qint64>::max();
    qint64 decodeMs = batchMs;
    qint64 encodeMs = batchMs;
    QStringList results;
    rusage usage{};
    // Processor time (user and system), best of the runs like the wall times.
    double batchCpu = std::numeric_limits<double>::max();
    double decodeCpu = batchCpu;
    double encodeCpu = batchCpu;
    const QString before = qEnvironmentVariable("KORVOHDR_BENCH_BEFORE");
    qint64 beforeMs = std::numeric_limits<qint64>::max();
    double beforeCpu = std::numeric_limits<double>::max();
    QStringList arguments{"batch", "--count", QString::number(kExposures), "--quality",
                          QString::number(kQuality), "--json", "-o", QString(), card};
    if (align)
        arguments.insert(1, QStringLiteral("--align"));
    const qsizetype outputArgument = arguments.indexOf(QString());
    for (int run = 0; run < kRuns; ++run) {
        const QString outRun = out + QString::number(run);
        if (!before.isEmpty()) {
            const QString outBefore = outRun + QStringLiteral("-before");
            QProcess batch;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (qEnvironmentVariableIsSet("KORVOHDR_BENCH_BEFORE_LIBS"))
                environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
                                   qEnvironmentVariable("KORVOHDR_BENCH_BEFORE_LIBS"));
            batch.setProcessEnvironment(environment);
            arguments[outputArgument] = outBefore;
            const double childrenBefore = cpuMs(RUSAGE_CHILDREN);
            QElapsedTimer clock;
            clock.start();
            batch.start(before, arguments);
            batch.waitForFinished(-1);
            beforeMs = std::min(beforeMs, clock.elapsed());
            beforeCpu = std::min(beforeCpu, cpuMs(RUSAGE_CHILDREN) - childrenBefore);
            if (batch.exitCode() != 0) {
                std::fprintf(stderr, "the other batch failed:\n%s\n", batch.readAllStandardError().constData());
                return 1;
            }
            QDir(outBefore).removeRecursively();
        }
        QProcess batch;
        const double childrenBefore = cpuMs(RUSAGE_CHILDREN);
        QElapsedTimer clock;
        clock.start();
        arguments[outputArgument] = outRun;
        batch.start(QStringLiteral(KORVOHDR_CLI), arguments);
        batch.waitForFinished(-1);
        batchMs = std::min(batchMs, clock.elapsed());
        batchCpu = std::min(batchCpu, cpuMs(RUSAGE_CHILDREN) - childrenBefore);
        // A child's peak counts the memory it shared with this process
        // before starting the batch: taken before this process decodes
        // anything itself.
        if (run == 0)
            getrusage(RUSAGE_CHILDREN, &usage);
        if (batch.exitCode() != 0) {
            std::fprintf(stderr, "batch failed:\n%s\n", batch.readAllStandardError().constData());
            return 1;
        }

        double cpu = 0.0;
        decodeMs = std::min(decodeMs, timedOnBothCores(frames, [](const QString& path) {
            QImage image;
            QString error;
            KorvoHDRImageFile::read(path, image, error);
        }, cpu));
        decodeCpu = std::min(decodeCpu, cpu);
        results = QDir(outRun).entryList(QDir::Files, QDir::Name);
        QList<QImage> merged;
        for (const QString& name : results) {
            QImage image;
            QString error;
            KorvoHDRImageFile::read(QDir(outRun).filePath(name), image, error);
            merged.append(image);
        }
        QStringList indices;
        for (int i = 0; i < merged.size(); ++i)
            indices.append(QString::number(i));
        const QString again = dir.filePath(QStringLiteral("again"));
        QDir().mkpath(again);
        encodeMs = std::min(encodeMs, timedOnBothCores(indices, [&](const QString& index) {
            KorvoHDRImageWriteOptions options;
            options.setQuality(kQuality);
            QString error;
            KorvoHDRImageFile::write(QDir(again).filePath(index + QStringLiteral(".jpg")),
                                     merged[index.toInt()], options, error);
        }, cpu));
        encodeCpu = std::min(encodeCpu, cpu);
        QDir(outRun).removeRecursively();
    }

    const double frameMiB = double(size.width()) * size.height() * 4 / (1024.0 * 1024.0);
    const double twoBracketsMiB = 2 * (kExposures + 1) * frameMiB;
    const double peakMiB = double(usage.ru_maxrss) / 1024.0;
    const double floorMs = double(decodeMs + encodeMs);
    std::printf("| brackets | frames | batch (ms) | decode alone (ms) | encode alone (ms) | ratio | "
                "batch CPU (ms) | decode CPU (ms) | encode CPU (ms) | CPU ratio | "
                "peak memory (MiB) | two brackets (MiB) |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
    std::printf("| %d | %d | %lld | %lld | %lld | %.2f | %.0f | %.0f | %.0f | %.2f | %.0f | %.0f |\n",
                int(results.size()), int(frames.size()), (long long)batchMs, (long long)decodeMs,
                (long long)encodeMs, double(batchMs) / floorMs, batchCpu, decodeCpu, encodeCpu,
                batchCpu / (decodeCpu + encodeCpu), peakMiB, twoBracketsMiB);
    if (!before.isEmpty())
        std::printf("| %s | %d | %lld | %lld | %lld | %.2f | %.0f | %.0f | %.0f | %.2f | | |\n",
                    qPrintable(before), int(frames.size()), (long long)beforeMs, (long long)decodeMs,
                    (long long)encodeMs, double(beforeMs) / floorMs, beforeCpu, decodeCpu, encodeCpu,
                    beforeCpu / (decodeCpu + encodeCpu));
    return 0;
}
