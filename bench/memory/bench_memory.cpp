// Peak memory of whole merges, each run in a process of its own so that one
// case's peak does not hide the next one's. Prints a Markdown table: the
// bracket, the bytes of its decoded exposures, the peak resident memory of
// the process, and that peak over the exposures' bytes.
//
//   korvohdr_bench_memory [--cases 5x24,7x24,9x24,3x100] [--no-align] [--deghost] [--fusion]

#include <KorvoHDRMerge.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Case
{
    int count = 0;
    int megapixels = 0;
};

// 3:2 frames of the given size: 24 MP is 6000 x 4000, 100 MP 12240 x 8160.
QSize frameOf(int megapixels)
{
    const double height = std::sqrt(megapixels * 1e6 / 1.5);
    const int h = int(std::lround(height / 8.0)) * 8;
    return QSize(h * 3 / 2, h);
}

// A scene with structure at every scale, shifted a little per exposure and
// darker or lighter by a stop, so alignment and weighting do real work.
QImage exposure(QSize size, int k)
{
    QImage image(size, QImage::Format_RGB32);
    const double gain = std::pow(2.0, k - 1);
    for (int y = 0; y < size.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int sx = x + k * 3, sy = y + k * 2;
            const int v = ((sx * 7) ^ (sy * 13)) & 0xFF;
            const int l = std::min(255, int(((sx / 64 + sy / 64) % 2 ? 60 : 150) * gain) + (v >> 3));
            row[x] = qRgb(l, std::min(255, l + 10), std::max(0, l - 10));
        }
    }
    return image;
}

// Runs one merge in a child process; the peak resident kilobytes, or -1.
long peakKilobytes(const Case& c, const KorvoHDRMergeOptions& options, qint64& mergeMs)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        QList<QImage> images;
        for (int k = 0; k < c.count; ++k)
            images.append(exposure(frameOf(c.megapixels), k));
        QElapsedTimer clock;
        clock.start();
        QImage result;
        QString error;
        const bool merged = KorvoHDRMerge::merge(images, options, result, error);
        const qint64 ms = merged ? clock.elapsed() : -1;
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &ms, sizeof ms);
        ::_exit(merged ? 0 : 1);
    }
    ::close(pipeFds[1]);
    mergeMs = -1;
    [[maybe_unused]] const ssize_t read = ::read(pipeFds[0], &mergeMs, sizeof mergeMs);
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage;
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString cases = QStringLiteral("5x24,7x24,9x24,3x100");
    bool align = true;
    bool deghost = false;
    bool fusion = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--cases") && i + 1 < args.size())
            cases = args[++i];
        else if (args[i] == QLatin1String("--no-align"))
            align = false;
        else if (args[i] == QLatin1String("--deghost"))
            deghost = true;
        else if (args[i] == QLatin1String("--fusion"))
            fusion = true;
    }
    std::printf("| bracket | decoded exposures MB | peak resident MB | peak ÷ exposures | merge ms |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const QString& caseText : cases.split(QLatin1Char(','))) {
        const QStringList parts = caseText.split(QLatin1Char('x'));
        Case c{parts.value(0).toInt(), parts.value(1).toInt()};
        if (c.count < 2 || c.megapixels < 1)
            continue;
        const QSize frame = frameOf(c.megapixels);
        const double exposuresMb = double(c.count) * frame.width() * frame.height() * 4 / 1048576.0;
        qint64 ms = -1;
        KorvoHDRMergeOptions options(false, align);
        options.setDeghost(deghost);
        if (fusion)
            options.setMethod(KorvoHDRMergeOptions::Fusion);
        const long kb = peakKilobytes(c, options, ms);
        std::printf("| %d × %d MP (%d×%d)%s%s%s | %.0f | %.0f | %.2f | %lld |\n", c.count, c.megapixels,
                    frame.width(), frame.height(), align ? ", aligned" : "",
                    deghost ? ", ghost removal" : "", fusion ? ", fusion" : "", exposuresMb, kb / 1024.0,
                    kb / 1024.0 / exposuresMb, static_cast<long long>(ms));
        std::fflush(stdout);
    }
    return 0;
}
