/*
 * Times the lossless writers on one 8-bit and one 16-bit picture and prints them as a Markdown
 * table. printWriterTable builds, for each picture and each requested format, a list of writer
 * closures (the library's fast and small modes, a single-threaded baseline, and optionally Qt's
 * writer); bestWrites runs them in turns into files in one temporary folder, keeping the least
 * wall and processor time per writer plus its file size; printRow turns those results into one
 * table row. Timed values of -1 mean a writer never succeeded or was not run, and print as a dash.
 */
#include "write_timing.h"

#include <KorvoHDRImageFile.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImageWriter>

#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include <sys/resource.h>

#if defined(KORVOHDR_BENCH_WITH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// One writer's best result; every field stays -1 until a run succeeds.
struct Timed
{
    double ms = -1.0;
    double cpuMs = -1.0; // user and system time of every thread of this process
    qint64 bytes = -1;
};

// getrusage reports process-wide user and system time, so a multi-threaded writer's processor time
// can exceed its wall time.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Best of `repeat` runs of each writer, in turns; each writes its own file.
QList<Timed> bestWrites(int repeat, const QList<std::function<bool()>>& writers,
                        const QStringList& paths)
{
    // Default Timed entries mark every writer as not yet measured.
    QList<Timed> best(writers.size());
    for (int i = 0; i < repeat; ++i) {
        for (int k = 0; k < writers.size(); ++k) {
            // An empty std::function stands for a writer that is unavailable (no OpenCV build); it
            // keeps its -1 entries.
            if (!writers[k])
                continue;
            // Removing the previous run's output first means each run creates the file anew rather
            // than overwriting it.
            QFile::remove(paths[k]);
            const double cpuBefore = processCpuMs();
            QElapsedTimer clock;
            clock.start();
            const bool ok = writers[k]();
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            // Includes any other thread of this process running meanwhile, since the count is
            // process-wide.
            const double cpuMs = processCpuMs() - cpuBefore;
            // A failed run is discarded entirely; its time would otherwise count as a best.
            if (!ok)
                continue;
            // Wall and processor minima are kept separately, so the two can come from different
            // runs.
            if (best[k].ms < 0.0 || ms < best[k].ms)
                best[k].ms = ms;
            if (best[k].cpuMs < 0.0 || cpuMs < best[k].cpuMs)
                best[k].cpuMs = cpuMs;
            // Size of the last successful run's file; for a given writer and image it is expected
            // to match every run.
            best[k].bytes = QFileInfo(paths[k]).size();
        }
    }
    return best;
}

// The error text is collected but dropped; only success counts for timing.
bool writeOurs(const QString& path, const QImage& image, int depth,
               KorvoHDRImageWriteOptions::Compression compression)
{
    KorvoHDRImageWriteOptions options;
    options.setDepth(depth);
    options.setCompression(compression);
    QString error;
    return KorvoHDRImageFile::write(path, image, options, error);
}

bool writeQt(const QString& path, const QImage& image)
{
    return QImageWriter(path).write(image);
}

// libtiff alone on one thread: RGB rows packed strip by strip, deflated with
// the horizontal predictor at zlib's fastest level, strips as ours.
bool writeLibtiff(const QString& path, const QImage& image)
{
    // Any format other than RGBX64 is treated as 8-bit and read as QRgb words, so the caller
    // passes RGB32-like images.
    const bool sixteen = image.format() == QImage::Format_RGBX64;
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tiff)
        return false;
    const qint64 rowBytes = qint64(image.width()) * (sixteen ? 6 : 3);
    // Strips hold about 1 MiB of packed rows, clamped between one row and the whole image.
    // Example: 6000 wide at 8 bits gives rowBytes 18000 and 1048576 / 18000 = 58 rows per strip;
    // at 16 bits 36000 bytes and 29 rows.
    const int rowsPerStrip = int(std::clamp<qint64>((qint64(1) << 20) / rowBytes, 1, image.height()));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(sixteen ? 16 : 8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    // zlib level 1, the same speed setting as the OpenCV PNG baseline.
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
    // One strip buffer reused for every strip; the last strip may be shorter and uses only its
    // first rows.
    std::vector<unsigned char> strip(size_t(rowBytes) * size_t(rowsPerStrip));
    bool ok = true;
    for (int y0 = 0, s = 0; ok && y0 < image.height(); y0 += rowsPerStrip, ++s) {
        const int y1 = std::min(image.height(), y0 + rowsPerStrip);
        unsigned char* out = strip.data();
        for (int y = y0; y < y1; ++y) {
            if (sixteen) {
                const quint16* in = reinterpret_cast<const quint16*>(image.constScanLine(y));
                quint16* samples = reinterpret_cast<quint16*>(out);
                // RGBX64 holds four 16-bit samples per pixel; the first three are copied and the
                // fourth is dropped.
                for (int x = 0; x < image.width(); ++x, in += 4, samples += 3)
                    std::copy(in, in + 3, samples);
            } else {
                // QRgb packs channels into one word, so qRed, qGreen and qBlue pull them out
                // independently of byte order.
                const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    out[3 * x] = uchar(qRed(in[x]));
                    out[3 * x + 1] = uchar(qGreen(in[x]));
                    out[3 * x + 2] = uchar(qBlue(in[x]));
                }
            }
            out += rowBytes;
        }
        // Strip index s counts from 0 in step with y0; a negative return from libtiff marks
        // failure and stops the loop.
        ok = TIFFWriteEncodedStrip(tiff, uint32_t(s), strip.data(), tmsize_t(rowBytes * (y1 - y0))) >= 0;
    }
    // The file is closed on failure too, so the handle is never left open.
    TIFFClose(tiff);
    return ok;
}

#if defined(KORVOHDR_BENCH_WITH_OPENCV)
// OpenCV's rows: BGR, 8 or 16 bits, made before the timing.
cv::Mat openCvPixels(const QImage& image)
{
    // The converted matrix is built before timing, so the OpenCV row only measures encoding.
    cv::Mat bgr;
    if (image.format() == QImage::Format_RGBX64) {
        // RGBX64 lays out R, G, B, X as 16-bit samples in memory, hence RGBA order; the 8-bit path
        // uses BGRA because 32-bit QRgb words sit as B, G, R, A bytes on little-endian machines.
        const cv::Mat rgba(image.height(), image.width(), CV_16UC4, const_cast<uchar*>(image.constBits()),
                           size_t(image.bytesPerLine()));
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    } else {
        const cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                           size_t(image.bytesPerLine()));
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    }
    return bgr;
}
#endif

// A negative time means never measured and prints as a dash; otherwise whole milliseconds.
QString cell(double ms) { return ms < 0.0 ? QStringLiteral("–") : QString::number(ms, 'f', 0); }
QString megabytes(qint64 bytes)
{
    return bytes < 0 ? QStringLiteral("–") : QString::number(double(bytes) / 1e6, 'f', 1);
}
// A dash when either side is missing or the divisor is zero. Example: 120 ms against 300 ms prints
// 0.40.
QString ratio(double a, double b)
{
    return a < 0.0 || b <= 0.0 ? QStringLiteral("–") : QString::number(a / b, 'f', 2);
}

// Expects exactly four entries; the library's fast result is the numerator of every ratio.
void printRow(QTextStream& out, const QString& name, const QString& baselineName,
              const QList<Timed>& t)
{
    // t: ours fast, ours small, baseline, Qt before
    out << "| " << name << " | " << cell(t[0].ms) << " | " << megabytes(t[0].bytes) << " | "
        << cell(t[1].ms) << " | " << megabytes(t[1].bytes) << " | " << baselineName << " "
        << cell(t[2].ms) << " | " << megabytes(t[2].bytes) << " | " << ratio(t[0].ms, t[2].ms)
        << " | " << ratio(double(t[0].bytes), double(t[2].bytes)) << " | " << cell(t[0].cpuMs)
        << " | " << cell(t[2].cpuMs) << " | " << ratio(t[0].cpuMs, t[2].cpuMs) << " | " << cell(t[3].ms)
        << " | " << megabytes(t[3].bytes) << " |\n"
        << Qt::flush;
}

} // namespace

void printWriterTable(const QString& title, const QImage& result, const QImage& deep, int repeat,
                      bool qtWriters, const QStringList& formats, QTextStream& out)
{
    // Every output file goes in this folder, which is removed with it when the function returns.
    QTemporaryDir dir;
    out << "\n" << title << " (best of " << repeat << (qtWriters ? "; Qt's writers once" : "")
        << "):\n\n"
        << "| file | ours fast (ms) | MB | ours small (ms) | MB | single-thread baseline (ms) | MB "
           "| fast / baseline time | fast / baseline size | fast CPU (ms) | baseline CPU (ms) "
           "| fast / baseline CPU | Qt's writer before (ms) | MB |\n"
        << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
        << Qt::flush;
    // Builds the four output paths for one suffix in the fixed order fast, small, baseline, Qt,
    // matching the writer order in run.
    const auto paths = [&dir](const QString& suffix) {
        QStringList list;
        for (const char* who : {"fast", "small", "baseline", "qt"})
            list << dir.filePath(QString::fromLatin1(who) + QLatin1Char('.') + suffix);
        return list;
    };
    // Returns four Timed entries; the fourth is Qt's writer timed once, or an empty entry when
    // qtWriters is off.
    const auto run = [&](const QImage& image, int depth, const QString& suffix,
                         const std::function<bool(const QString&)>& baseline) {
        const QStringList p = paths(suffix);
        QList<Timed> t = bestWrites(
            repeat, {[&] { return writeOurs(p[0], image, depth, KorvoHDRImageWriteOptions::Fast); },
                     [&] { return writeOurs(p[1], image, depth, KorvoHDRImageWriteOptions::Small); },
                     baseline ? std::function<bool()>([&] { return baseline(p[2]); })
                              : std::function<bool()>()},
            p);
        // Qt's writer runs once, not repeat times, and only when asked.
        t.append(qtWriters ? bestWrites(1, {[&] { return writeQt(p[3], image); }}, {p[3]}).first()
                           : Timed());
        return t;
    };

    // Each picture is identified by address: the second, deep, is written at 16 bits and the first
    // at 8.
    for (const QImage* image : {&result, &deep}) {
        const bool sixteen = image == &deep;
        const int depth = sixteen ? 16 : 8;
        // Row label such as "24.0 MP 8-bit" for 6000 × 4000.
        const QString size = QStringLiteral("%1 MP %2-bit")
                                 .arg(double(image->width()) * image->height() / 1e6, 0, 'f', 1)
                                 .arg(depth);
        // PNG rows appear only when "png" is in formats; without OpenCV the baseline columns print
        // dashes.
        if (formats.contains(QStringLiteral("png"))) {
#if defined(KORVOHDR_BENCH_WITH_OPENCV)
        const cv::Mat bgr = openCvPixels(*image);
        const auto openCv = [&bgr](const QString& path) {
            return cv::imwrite(path.toStdString(), bgr, {cv::IMWRITE_PNG_COMPRESSION, 1});
        };
        printRow(out, QStringLiteral("PNG ") + size, QStringLiteral("OpenCV level 1"),
                 run(*image, depth, QStringLiteral("png"), openCv));
#else
        printRow(out, QStringLiteral("PNG ") + size, QStringLiteral("(no OpenCV)"),
                 run(*image, depth, QStringLiteral("png"), {}));
#endif
        }
        // TIFF rows appear only when "tif" is in formats; libtiff is always linked, so this
        // baseline is always present.
        if (formats.contains(QStringLiteral("tif")))
        printRow(out, QStringLiteral("TIFF ") + size, QStringLiteral("libtiff"),
                 run(*image, depth, QStringLiteral("tif"),
                     [image](const QString& path) { return writeLibtiff(path, *image); }));
    }
}
