// korvohdr_bench_core [--repeat N] [--sizes 1,12,24] [--no-real] [--no-pipeline]
//                     [--writers-only [--qt-writers] [--writer-formats png,tif]]
//                     [--whole-only] [--brackets DIR]
//                     [--korvohdr PROGRAM]
//
// Prints one Markdown table: for every case the literal computation (run
// once: it is slow and steady), ours and the machine's streaming floor or
// OpenCV's AlignMTB (best of N runs, taken in turns so that load from other
// processes hits both alike), their ratios and whether ours gives exactly the
// literal result. Then the PNG and TIFF writers on the 12 MP realme merge,
// and the split of a whole `merge --align` of 24 MP JPEGs.

#include "bench_table.h"
#include "codec_floor.h"
#include "deghost_textures.h"
#include "opencv_align.h"
#include "pipeline_timing.h"
#include "stream_floor.h"
#include "write_timing.h"

#include "cli/bracket_generator.h"
#include "reference/literal_align.h"
#include "reference/literal_merge.h"

#include <KorvoHDRMerge.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>

namespace {

// Settings filled by parse from the command line; the defaults below apply when no flag changes
// them.
struct Options
{
    int repeat = 5;
    // Each entry becomes one generated five-exposure bracket, sized by sizeOfMegapixels and seeded
    // with the entry itself.
    QList<int> megapixels{1, 12, 24};
    bool real = true;
    bool pipeline = true;
    bool deghostOnly = false; // only the ghost-removal rows, against the alignment
    bool writersOnly = false; // only the PNG and TIFF writers
    bool wholeOnly = false;   // only the whole command against the codec floor
    bool qtWriters = false;   // the writers' table also times Qt's (slow: once each)
    QStringList writerFormats{QStringLiteral("png"), QStringLiteral("tif")};
    int textureSide = 1600;   // long side of the real-texture ghost fixtures
    // Each subfolder of this folder is read as one real bracket; --brackets replaces it.
    QString bracketsDir = QStringLiteral(KORVOHDR_BRACKETS_DIR);
    // Left empty here, main then points it at the korvohdr program beside this one.
    QString program;
};

// One call timed in wall time, in milliseconds from nanoseconds.
double timeOnce(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Best of `repeat` runs of each, taken in turns so that load from other
// processes hits them alike; -1 for an empty function.
QList<double> bestOfInTurns(int repeat, const QList<std::function<void()>>& work)
{
    // Starts at the largest double so the first run always replaces it.
    QList<double> best(work.size(), std::numeric_limits<double>::max());
    // Each round calls every function once in list order, so with repeat 3 and two functions the
    // calls go 0, 1, 0, 1, 0, 1.
    for (int i = 0; i < repeat; ++i) {
        for (int k = 0; k < work.size(); ++k) {
            if (work[k])
                best[k] = std::min(best[k], timeOnce(work[k]));
        }
    }
    // Empty functions never run, so their max is turned into -1 for the table.
    for (int k = 0; k < work.size(); ++k) {
        if (!work[k])
            best[k] = -1.0;
    }
    return best;
}

// A merge through the public entry, as a program makes it: a fresh result
// every time.
QImage publicMerge(const QList<QImage>& exposures, bool sixteenBits)
{
    QImage result;
    QString error;
    const bool merged = sixteenBits
        ? KorvoHDRMerge::merge16(exposures, KorvoHDRMergeOptions(), result, error)
        : KorvoHDRMerge::merge(exposures, KorvoHDRMergeOptions(), result, error);
    // A refusal ends the whole benchmark through qFatal rather than timing a failed call.
    if (!merged)
        qFatal("merge refused: %s", qPrintable(error));
    return result;
}

// The public merge against both floors: the streaming pass into a result
// that is already touched, and into a fresh one, whose pages the kernel
// hands out on first touch as the merge's own result gets them.
void timeAgainstFloors(const QList<QImage>& exposures, bool sixteenBits, int repeat, QImage& ours,
                       BenchRow& row)
{
    // Filled once before timing, so its pages are already committed and reused by every turn of
    // the second function.
    QImage touched(exposures.first().size(), QImage::Format_RGB32);
    touched.fill(0u);
    const QList<double> best = bestOfInTurns(
        repeat, {[&] { ours = publicMerge(exposures, sixteenBits); },
                 [&] { streamFloor(exposures, touched); },
                 [&] {
                     // Allocated inside the timed function, so its allocation and first-touch page
                     // faults count in the third time.
                     QImage fresh(exposures.first().size(), QImage::Format_RGB32);
                     streamFloor(exposures, fresh);
                 }});
    // The indices follow the order of the list passed to bestOfInTurns.
    row.oursMs = best[0];
    row.otherMs = best[1];
    row.freshFloorMs = best[2];
    row.otherIsFloor = true;
}

// Formats offsets as "(dx,dy)" joined by spaces, for example "(0,0) (3,-1)"; empty input gives an
// empty string.
QString describe(const QVector<QPoint>& offsets)
{
    QStringList parts;
    for (const QPoint& p : offsets)
        parts << QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
    return parts.join(QLatin1Char(' '));
}

// Names a row from the first exposure's size, e.g. 5 frames of 4242×2828 give "merge 5 × 12.0 MP
// (4242×2828, generated)"; an empty source drops the comma part.
QString caseName(const QString& what, const QList<QImage>& exposures, const QString& source)
{
    const QImage& first = exposures.first();
    return QStringLiteral("%1 %2 × %3 MP (%4×%5%6)")
        .arg(what)
        .arg(exposures.size())
        .arg(double(first.width()) * first.height() / 1e6, 0, 'f', 1)
        .arg(first.width())
        .arg(first.height())
        .arg(source.isEmpty() ? QString() : QStringLiteral(", ") + source);
}

BenchRow mergeRow(const QList<QImage>& exposures, const QString& source, int repeat)
{
    BenchRow row;
    row.name = caseName(QStringLiteral("merge"), exposures, source);
    QImage literal;
    // The literal combination runs once only, not best of repeat.
    row.literalMs = timeOnce([&] { literal = reference::literalCombine(exposures); });

    QImage ours;
    timeAgainstFloors(exposures, false, repeat, ours, row);
    // QImage equality: "yes" only when the public result matches the literal one exactly.
    row.identical = ours == literal ? QStringLiteral("yes") : QStringLiteral("NO");
    return row;
}

// The 16-bit combination against the same floor (which writes 32-bit words:
// the 16-bit result writes twice the bytes). No literal form exists for it.
BenchRow merge16Row(const QList<QImage>& exposures, const QString& source, int repeat)
{
    BenchRow row;
    row.name = caseName(QStringLiteral("merge16"), exposures, source);
    QImage ours;
    // Only our time and the two floors are filled in; there is no literal time for this row.
    timeAgainstFloors(exposures, true, repeat, ours, row);
    row.identical = QStringLiteral("n/a (16 bit)");
    return row;
}

BenchRow alignRow(const QList<QImage>& exposures, const QString& source, int repeat,
                  const QString& expected)
{
    BenchRow row;
    row.name = caseName(QStringLiteral("align"), exposures, source);
    QVector<QPoint> literal;
    row.literalMs = timeOnce([&] { literal = reference::literalChainedOffsets(exposures); });

    // The literal form's level count is handed to OpenCV so that both search pyramids of the same
    // depth.
    const int levels =
        reference::literalLevels(exposures.first().width(), exposures.first().height());
    QList<QPoint> ours;
    QVector<QPoint> openCv;
    // Stays empty without OpenCV, which makes bestOfInTurns report -1 for the other column.
    std::function<void()> runOpenCv;
    if (openCvAvailable())
        runOpenCv = [&] { openCvChainedOffsets(exposures, levels, openCv); };
    const QList<double> best = bestOfInTurns(
        repeat, {[&] {
                     QString error;
                     if (!KorvoHDRMerge::estimateOffsets(exposures, false, ours, error))
                         qFatal("alignment refused: %s", qPrintable(error));
                 },
                 runOpenCv});
    row.oursMs = best[0];
    row.otherMs = best[1];
    row.otherIsFloor = false;
    row.identical = ours == literal ? QStringLiteral("yes") : QStringLiteral("NO");
    // The literal offsets are always appended, so a mismatch can be read off the row.
    row.identical += QStringLiteral(": %1").arg(describe(literal));
    if (!expected.isEmpty())
        row.identical += QStringLiteral(" (shake %1)").arg(expected);
    // OpenCV's offsets appear only when they differ from ours.
    if (openCvAvailable() && openCv != ours)
        row.identical += QStringLiteral("; OpenCV %1").arg(describe(openCv));
    return row;
}

// What ghost removal adds to the aligned merge of a bracket with moving
// things (the whole public call with it against the call without it, fastest
// of each), against what the alignment of that bracket costs (the report's
// align stage of the call without it).
BenchRow deghostRow(const QList<QImage>& exposures, int repeat)
{
    BenchRow row;
    row.name = caseName(QStringLiteral("deghost"), exposures, QStringLiteral("generated, moving things"));
    KorvoHDRMergeOptions plain(false, true);
    KorvoHDRMergeOptions deghost(false, true);
    deghost.setDeghost(true);
    qint64 alignMs = std::numeric_limits<qint64>::max();
    double plainMs = std::numeric_limits<double>::max();
    double deghostMs = std::numeric_limits<double>::max();
    KorvoHDRMergeReport report;
    // Each turn runs the plain merge and then the ghost-removing one, so load hits both alike.
    for (int turn = 0; turn < repeat; ++turn) {
        for (const KorvoHDRMergeOptions* options : {&plain, &deghost}) {
            QImage result;
            QString error;
            QElapsedTimer clock;
            clock.start();
            if (!KorvoHDRMerge::merge(exposures, *options, result, error, &report))
                qFatal("merge refused: %s", qPrintable(error));
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            // The align stage is read from the plain calls' reports only, keeping its best value.
            if (options == &plain) {
                plainMs = std::min(plainMs, ms);
                alignMs = std::min(alignMs, report.stageMs(KorvoHDRMergeReport::AlignStage));
            } else {
                // The report is overwritten by every call, so after the loop it holds the last
                // ghost-removing merge, whose region count and fraction are printed below.
                deghostMs = std::min(deghostMs, ms);
            }
        }
    }
    // A difference of the two fastest calls, not of paired runs.
    const double added = deghostMs - plainMs;
    row.oursMs = added;
    row.identical = QStringLiteral("merge %1 ms, with ghost removal %2 ms; alignment %3 ms; "
                                   "added ÷ alignment %4; %5 regions, %6 % treated")
                        .arg(plainMs, 0, 'f', 0)
                        .arg(deghostMs, 0, 'f', 0)
                        .arg(alignMs)
                        .arg(added / double(std::max<qint64>(1, alignMs)), 0, 'f', 2)
                        .arg(report.ghostRegions())
                        .arg(100.0 * report.ghostFraction(), 0, 'f', 1);
    return row;
}

// Reads a folder's images in name order as RGB32; one unreadable file empties the whole list,
// which callers skip through their size check.
QList<QImage> readBracket(const QDir& folder)
{
    QList<QImage> exposures;
    const QStringList files = folder.entryList(
        {QStringLiteral("*.jpg"), QStringLiteral("*.JPG"), QStringLiteral("*.jpeg"),
         QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QImage image = QImageReader(folder.filePath(file)).read();
        if (image.isNull())
            return {};
        exposures.append(image.convertToFormat(QImage::Format_RGB32));
    }
    return exposures;
}

// The writers on what a photographer keeps: the 12 MP hand-held merge, at 8
// and at 16 bits.
void writersSection(const Options& options, QTextStream& out)
{
    // The bracket is looked up by its folder name under bracketsDir.
    const QList<QImage> exposures =
        readBracket(QDir(options.bracketsDir).filePath(QStringLiteral("realme-sunset-handheld")));
    if (exposures.size() < 2) {
        out << "\nwriters: not measured (no realme-sunset-handheld bracket)\n";
        return;
    }
    const KorvoHDRMergeOptions aligned(false, true);
    QImage result;
    QImage deep;
    QString error;
    if (!KorvoHDRMerge::merge(exposures, aligned, result, error)
        || !KorvoHDRMerge::merge16(exposures, aligned, deep, error))
        qFatal("merge refused: %s", qPrintable(error));
    // Writers are timed at most three times and at least once: repeat 5 gives 3, repeat 1 gives 1.
    printWriterTable(QStringLiteral("PNG and TIFF writers on the realme-sunset-handheld merge"),
                     result, deep, std::max(1, std::min(options.repeat, 3)), options.qtWriters,
                     options.writerFormats, out);
}

// One line of context for the table: ideal thread count, whether AVX2 is reported, whether OpenCV
// is built in, and the first three fields of /proc/loadavg when readable.
QString machineLine()
{
    QString load;
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        load = QString::fromLatin1(loadavg.readAll()).section(QLatin1Char(' '), 0, 2);
    const char* noSimd = std::getenv("KORVOHDR_NO_SIMD");
    // AVX2 is reported off when the processor lacks it or KORVOHDR_NO_SIMD is exactly "1".
    const bool avx2 = __builtin_cpu_supports("avx2") && !(noSimd && noSimd == QByteArray("1"));
    return QStringLiteral("%1 threads, AVX2 %2, OpenCV %3, load %4")
        .arg(QThread::idealThreadCount())
        .arg(avx2 ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(openCvAvailable() ? QStringLiteral("yes") : QStringLiteral("no"))
        .arg(load);
}

// Walks the arguments after the program name; a flag needing a value without one, or any unknown
// argument, prints the usage and returns false, and main then exits with 2.
bool parse(const QStringList& args, Options& options, QTextStream& err)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--repeat") && hasValue) {
            // A non-numeric value becomes 0 through toInt and is raised to 1.
            options.repeat = std::max(1, args[++i].toInt());
        } else if (a == QLatin1String("--sizes") && hasValue) {
            options.megapixels.clear();
            // Empty entries are skipped; a non-numeric entry becomes 0.
            for (const QString& s : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts))
                options.megapixels.append(s.toInt());
        } else if (a == QLatin1String("--no-real")) {
            options.real = false;
        } else if (a == QLatin1String("--deghost-only")) {
            // Ghost-only runs also turn off the real brackets and the whole-pipeline section.
            options.deghostOnly = true;
            options.real = false;
            options.pipeline = false;
        } else if (a == QLatin1String("--writers-only")) {
            options.writersOnly = true;
        } else if (a == QLatin1String("--writer-formats") && hasValue) {
            options.writerFormats = args[++i].split(QLatin1Char(','));
        } else if (a == QLatin1String("--qt-writers")) {
            options.qtWriters = true;
        } else if (a == QLatin1String("--whole-only")) {
            // Keeps the pipeline section but drops the real-bracket rows.
            options.wholeOnly = true;
            options.real = false;
        } else if (a == QLatin1String("--texture-side") && hasValue) {
            // The texture side is kept at 64 or more.
            options.textureSide = std::max(64, args[++i].toInt());
        } else if (a == QLatin1String("--no-pipeline")) {
            options.pipeline = false;
        } else if (a == QLatin1String("--brackets") && hasValue) {
            options.bracketsDir = args[++i];
        } else if (a == QLatin1String("--korvohdr") && hasValue) {
            options.program = args[++i];
        } else {
            err << "usage: korvohdr_bench_core [--repeat N] [--sizes 1,12,24] [--no-real] "
                   "[--no-pipeline] [--deghost-only] [--texture-side N] [--writers-only] [--qt-writers]"
                   " [--writer-formats png,tif]"
                   " [--whole-only] [--brackets DIR] [--korvohdr PROGRAM]\n";
            return false;
        }
    }
    return true;
}

// A 3:2 frame of about mp megapixels: the height is rounded down to a multiple of 4, the width is
// 3/2 of it, so 6 MP gives 3000×2000.
QSize sizeOfMegapixels(int mp)
{
    // 3:2 frames: 1 MP 1224×816, 12 MP 4242×2828, 24 MP 6000×4000.
    const double height = std::sqrt(mp * 1e6 / 1.5);
    const int h = int(height / 4) * 4;
    return mp == 24 ? QSize(6000, 4000) : QSize(h * 3 / 2, h);
}

void printPipeline(const QString& title, const PipelineTimes& t, QTextStream& out)
{
    if (!t.ok) {
        out << title << ": not measured (" << t.error.trimmed() << ")\n";
        return;
    }
    // Align and combine are shown apart, but the total and share use the library time as a whole.
    const double total = t.decodeMs + t.libraryMs + t.encodeMs;
    // One Markdown row; a failed measurement prints a plain line with its trimmed error instead.
    out << "| " << title << " | " << QString::number(t.decodeMs, 'f', 0) << " | "
        << QString::number(t.alignMs, 'f', 0) << " | " << QString::number(t.mergeMs, 'f', 0)
        << " | " << QString::number(t.libraryMs, 'f', 0) << " | "
        << QString::number(t.encodeMs, 'f', 0) << " | " << QString::number(total, 'f', 0)
        << " | " << QString::number(100.0 * t.libraryMs / total, 'f', 0) << " % | "
        << t.offsets << " |\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    Options options;
    if (!parse(app.arguments(), options, err))
        return 2;
    // The default program sits in the same folder as this benchmark.
    if (options.program.isEmpty())
        options.program = QCoreApplication::applicationDirPath() + QStringLiteral("/korvohdr");

    out << "machine: " << machineLine() << "\n" << Qt::flush;
    // The writers-only run prints just the writer table between the two machine lines.
    if (options.writersOnly) {
        writersSection(options, out);
        out << "\nmachine after: " << machineLine() << "\n";
        return 0;
    }
    QList<BenchRow> rows;
    // The bracket kept for the pipeline section: the one for the last size in --sizes, or the 24
    // MP one when it is listed.
    SyntheticBracket largest;
    for (int mp : options.megapixels) {
        BracketParameters parameters = BracketParameters::sized(
            sizeOfMegapixels(mp).width(), sizeOfMegapixels(mp).height(), 5, quint32(mp));
        err << "generating " << parameters.width << "×" << parameters.height << " …\n" << Qt::flush;
        SyntheticBracket bracket = generateBracket(parameters);
        // The whole-only run builds no rows, keeping just the bracket for the pipeline section.
        if (options.wholeOnly) {
            if (mp == options.megapixels.last() || mp == 24)
                largest = bracket;
            continue;
        }
        // Each size is measured with its first three exposures and with all five.
        for (int n : {3, 5}) {
            // A ghost-only run skips these rows and still reaches the ghost row below.
            if (options.deghostOnly)
                break;
            const QList<QImage> exposures = bracket.exposures.mid(0, n);
            err << "  " << n << " exposures\n" << Qt::flush;
            rows.append(mergeRow(exposures, QStringLiteral("generated"), options.repeat));
            rows.append(merge16Row(exposures, QStringLiteral("generated"), options.repeat));
            rows.append(alignRow(exposures, QStringLiteral("generated"), options.repeat,
                                 describe(bracket.expectedOffsets().mid(0, n))));
        }
        if (mp == options.megapixels.last() || mp == 24)
            largest = bracket;
        // The same size and seed with moving objects, generated as a separate bracket for the
        // ghost-removal row.
        parameters.movingObjects = 4;
        err << "  5 exposures with moving things\n" << Qt::flush;
        rows.append(deghostRow(generateBracket(parameters).exposures, options.repeat));
    }

    // Texture rows need the folder and either real brackets or a ghost-only run.
    if (QDir(options.bracketsDir).exists() && (options.real || options.deghostOnly))
        rows.append(deghostTextureRows(options.bracketsDir, options.textureSide, options.repeat, err));

    if (options.real && QDir(options.bracketsDir).exists()) {
        const QDir root(options.bracketsDir);
        // Every subfolder in name order is one bracket; fewer than two readable images skips it.
        for (const QString& set : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QList<QImage> exposures = readBracket(QDir(root.filePath(set)));
            if (exposures.size() < 2)
                continue;
            err << "real bracket " << set << "\n" << Qt::flush;
            rows.append(mergeRow(exposures, set, options.repeat));
            rows.append(alignRow(exposures, set, options.repeat, QString()));
        }
    }

    // No table is printed when every section was turned off.
    if (!rows.isEmpty()) {
        out << "\n";
        printBenchTable(rows, out);
    }

    if (options.real)
        writersSection(options, out);

    // The pipeline section needs a kept bracket, so it is skipped when no sizes were given.
    if (options.pipeline && !largest.exposures.isEmpty()) {
        QTemporaryDir folder;
        QStringList jpegs;
        for (int k = 0; k < largest.exposures.size(); ++k) {
            const QString path = folder.filePath(QStringLiteral("exposure_%1.jpg").arg(k + 1));
            QImageWriter writer(path, "jpeg");
            // Quality 92, the same quality given to the command and the codec floor below.
            writer.setQuality(92);
            writer.write(largest.exposures[k]);
            jpegs << path;
        }
        const QSize size = largest.exposures.first().size();
        // Frees the exposures' memory before the timed runs.
        largest = SyntheticBracket(); // the exposures are not needed while timing
        out << "\nmerge --align of " << jpegs.size() << " JPEGs of " << size.width() << "×"
            << size.height() << " (ms):\n\n"
            << "| run | decode | align | combine | library total | encode | whole | library share | offsets |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|---|\n";
        // Each form runs twice, printed as separate rows, so a first-run cost shows against the
        // second.
        for (int i = 0; i < 2; ++i) {
            printPipeline(QStringLiteral("KorvoHDRMerge::merge"),
                          timeJpegMerge(jpegs, folder.filePath(QStringLiteral("merged.jpg"))),
                          out);
        }
        for (int i = 0; i < 2; ++i)
            printPipeline(QStringLiteral("korvohdr merge --align"),
                          timeCommandMerge(options.program, jpegs,
                                           folder.filePath(QStringLiteral("merged-cli.jpg"))),
                          out);

        // The whole command against what the codec alone needs: same files,
        // same quality.
        const QString merged = folder.filePath(QStringLiteral("merged-wall.jpg"));
        const QStringList arguments = QStringList{QStringLiteral("merge"), QStringLiteral("--align"),
                                                  QStringLiteral("--quality"), QStringLiteral("92"),
                                                  QStringLiteral("-o"), merged} + jpegs;
        // Wall and processor time of each run; best of five of each, in
        // turns. Under load the wall time follows the processor time the
        // scheduler grants the program's group, not its threads.
        double ours = std::numeric_limits<double>::max();
        double floorMs = std::numeric_limits<double>::max();
        double oursCpu = ours;
        double floorCpu = ours;
        // Five turns of the command then the floor; a negative wall time from either means a
        // program is missing and ends the loop.
        for (int i = 0; i < 5; ++i) {
            double cpu = 0.0;
            const double wall = commandWallMs(options.program, arguments, &cpu);
            if (wall < 0.0) {
                ours = -1.0;
                break;
            }
            ours = std::min(ours, wall);
            oursCpu = std::min(oursCpu, cpu);
            // The same cpu variable is reused for the floor's processor time.
            const double floorWall = codecFloorMs(jpegs, merged, 92, &cpu);
            if (floorWall < 0.0) {
                floorMs = -1.0;
                break;
            }
            floorMs = std::min(floorMs, floorWall);
            floorCpu = std::min(floorCpu, cpu);
        }
        out << "\nwhole command against the codec floor (djpeg of every exposure on every core + one cjpeg, quality 92;"
               " best of 5 in turns; processor time = user + system of every process):\n\n"
            << "| case | korvohdr merge --align wall (ms) | floor wall (ms) | wall ratio | ours CPU (ms) | floor CPU (ms) | CPU ratio |\n"
            << "|---|---:|---:|---:|---:|---:|---:|\n";
        // Either failure prints a row without numbers.
        if (ours < 0.0 || floorMs < 0.0) {
            out << "| " << jpegs.size() << " JPEGs | not measured (korvohdr, djpeg or cjpeg missing) | | | | | |\n";
        } else {
            out << "| " << jpegs.size() << " JPEGs of " << size.width() << "×" << size.height() << " | "
                << QString::number(ours, 'f', 0) << " | " << QString::number(floorMs, 'f', 0) << " | "
                << QString::number(ours / floorMs, 'f', 2) << " | " << QString::number(oursCpu, 'f', 0)
                << " | " << QString::number(floorCpu, 'f', 0) << " | "
                << QString::number(oursCpu / floorCpu, 'f', 2) << " |\n";
        }
    }
    // The load after the runs, to compare with the first line.
    out << "\nmachine after: " << machineLine() << "\n";
    return 0;
}
