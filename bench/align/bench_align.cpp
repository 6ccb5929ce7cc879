// How well and how fast the alignment beyond whole-pixel translation works:
//   accuracy on generated brackets against their known transforms;
//   accuracy on the real hand-held sets against SIFT + RANSAC;
//   cost on a large generated bracket against the translation alignment and
//   the whole-pixel combination, and against Hugin's align_image_stack;
//   with --crop FILE, the README's 100 % corner crop of temple-handheld.

#include "cli/bracket_generator.h"
#include "core/align/camera_rotation_fit.h"
#include "core/common/bracket_placement.h"
#include "core/merge/hdr_combine16_cpu.h"
#include "core/merge/hdr_combine_cpu.h"
#include "core/merge/resampled_combine.h"
#include "feature_estimate.h"

#include <KorvoHDRMerge.h>
#include <KorvoHDRMergeOptions.h>
#include <KorvoHDRMergeReport.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using Model = KorvoHDRMergeOptions::AlignModel;

// Every report table is Markdown written through this one stream to standard output; rows ending
// in Qt::endl flush it, the others wait in its buffer.
QTextStream out(stdout);
// Root of the real sets, each a sub-folder named after its set; fixed at build time and replaced
// by --brackets before any section reads it.
QString bracketsDir = QStringLiteral(KORVOHDR_BRACKETS_DIR);

// Command-line settings: main fills them once and every section only reads them afterwards.
struct Options
{
    // The default of 24 gives a 6000 x 4000 cost bracket, as worked in cost().
    int megapixels = 24;
    // Each timed step runs this many times and the least figure is reported; main keeps it at 1 or
    // more.
    int repeat = 3;
    bool generated = true;
    bool real = true;
    bool cost = true;
    bool hugin = true;
    QString crop;
    QString profile; // "align", "combine[16]" or "combine[16]-whole": that step alone, for a profiler
    QString write; // with a profile: the combination's result, its rows' bytes, into this file
    bool hugePages = false; // with a profile: the exposures moved to memory advised for 2 MiB pages
    QStringList sets; // real sets to measure (empty: all hand-held ones and a tripod one)
    QString siftCache; // file that keeps SIFT's estimates between runs
    KorvoHDRMergeOptions::AlignModel model = KorvoHDRMergeOptions::Homography;
};

// Runs only the offset estimation with the chosen model; the offsets and error text are dropped,
// so callers read what they need from `report` and the returned success.
bool align(const QList<QImage>& exposures, Model model, KorvoHDRMergeReport& report)
{
    KorvoHDRMergeOptions options(false, true);
    options.setAlignModel(model);
    QList<QPoint> offsets;
    QString error;
    return KorvoHDRMerge::estimateOffsets(exposures, options, offsets, error, &report);
}

// Largest and mean distance between where two maps put the points of a
// 33 x 33 grid over a picture of `size`.
void distances(const QTransform& a, const QTransform& b, const QSize& size, double& worst,
               double& mean)
{
    // Worked: for 3000 x 2000 the grid steps are 2999/32 ≈ 93.7 px across and 1999/32 ≈ 62.5 px
    // down, so the four corners are among the 1089 sampled points.
    worst = 0;
    double sum = 0;
    for (int i = 0; i <= 32; ++i)
        for (int j = 0; j <= 32; ++j) {
            const QPointF p((size.width() - 1) * i / 32.0, (size.height() - 1) * j / 32.0);
            const QPointF d = a.map(p) - b.map(p);
            const double e = std::hypot(d.x(), d.y());
            worst = std::max(worst, e);
            sum += e;
        }
    // The mean is taken over all 33 x 33 points.
    mean = sum / (33.0 * 33.0);
}

QString modelName(Model m)
{
    // Any model other than homography or similarity is reported as translation.
    return m == KorvoHDRMergeOptions::Homography ? QStringLiteral("homography")
         : m == KorvoHDRMergeOptions::Similarity ? QStringLiteral("similarity")
                                                 : QStringLiteral("translation");
}

void generatedAccuracy()
{
    // Each case sets an exposure count, then the roll in degrees, scale and keystone given to the
    // generator; the third case leaves roll and scale neutral to try keystone alone.
    struct Case { int count; double rotate, scale, keystone; };
    const Case cases[] = {{3, 0.3, 0.999, 0.004}, {5, -0.2, 1.0015, 0.0}, {5, 0.0, 1.0, 0.006},
                          {3, 1.0, 1.0, 0.0}, {5, 0.33, 0.9995, -0.003}};
    out << "\n## Generated brackets, 3000 x 2000: homography against the known transforms\n\n"
        << "| exposures | rotate ° | scale | keystone | model | worst px | mean px |\n"
        << "|---:|---:|---:|---:|---|---:|---:|\n";
    for (const Case& c : cases) {
        BracketParameters p = BracketParameters::sized(3000, 2000, c.count, 21);
        p.rotateDegrees = c.rotate;
        p.scale = c.scale;
        p.keystone = c.keystone;
        const SyntheticBracket bracket = generateBracket(p);
        KorvoHDRMergeReport report;
        // qFatal aborts the whole process, so one refused case also stops every later section.
        if (!align(bracket.exposures, KorvoHDRMergeOptions::Homography, report))
            qFatal("alignment refused");
        double worst = 0, mean = 0;
        // Exposure 0 is not compared; over the others the worst column keeps the largest worst
        // distance and the mean column the largest per-exposure mean, so both describe the
        // bracket's poorest exposure.
        for (int k = 1; k < c.count; ++k) {
            double w = 0, m = 0;
            distances(report.transforms()[k], bracket.transforms[k], bracket.exposures[0].size(), w, m);
            worst = std::max(worst, w);
            mean = std::max(mean, m);
        }
        out << "| " << c.count << " | " << c.rotate << " | " << c.scale << " | " << c.keystone
            << " | " << modelName(report.alignModel()) << " | " << QString::number(worst, 'f', 3)
            << " | " << QString::number(mean, 'f', 3) << " |" << Qt::endl;
    }
}

QList<QImage> readSet(const QString& set)
{
    // A missing or empty folder gives an empty list, which callers treat as an absent set; files
    // are read in name order, so exposure k is the k-th name.
    QList<QImage> exposures;
    const QDir folder(bracketsDir + QLatin1Char('/') + set);
    for (const QString& name : folder.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG"),
                                                 QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        QImageReader reader(folder.filePath(name));
        // The file's EXIF orientation is applied before conversion, so portrait shots arrive
        // upright and every exposure shares one geometry.
        reader.setAutoTransform(true);
        exposures.append(reader.read().convertToFormat(QImage::Format_RGB32));
    }
    return exposures;
}

// SIFT's estimates of one pair, kept in a file between runs when asked
// (SIFT on a 12 MP pair takes a minute).
struct FeaturePair
{
    // ok tells whether the estimate succeeded; inliers is the number of matched point pairs kept.
    bool ok = false;
    int inliers = 0;
    QTransform homography, similarity, rotation;
};

QString transformText(const QTransform& t)
{
    QStringList n;
    for (double v : {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()})
        n.append(QString::number(v, 'g', 17));
    return n.join(QLatin1Char(' '));
}

QTransform transformFrom(const QStringList& n, int at)
{
    auto v = [&](int i) { return n.value(at + i).toDouble(); };
    return QTransform(v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8));
}

// The camera turn through SIFT's matches, its focal length searched.
QTransform turnThrough(const QList<QPointF>& from, const QList<QPointF>& to,
                       const QTransform& similarity, const QSize& size)
{
    // Every match gets weight 1.0 and the all-ones flag vector marks each one as used; the picture
    // centre is taken as the principal point and the similarity seeds the fit.
    std::vector<PointMatch> matches;
    for (qsizetype i = 0; i < from.size(); ++i)
        matches.push_back({from[i].x(), from[i].y(), to[i].x(), to[i].y(), 1.0});
    const CameraRotation turned =
        fitCameraRotation(matches, std::vector<char>(matches.size(), 1), size.width() / 2.0,
                          size.height() / 2.0, 0.0, fromQTransform(similarity));
    // When the fit fails the similarity stands in, so the camera-turn column then repeats the
    // similarity column.
    return turned.ok ? toQTransform(turned.matrix) : similarity;
}

FeaturePair featurePair(const QString& cache, const QString& key, const QImage& a, const QImage& b)
{
    FeaturePair f;
    QList<QPointF> from, to;
    QFile file(cache);
    bool found = false;
    // Cache line layout: key, ok flag, match count, the homography's nine entries (fields 3–11),
    // the similarity's nine (12–20), then four numbers per match from field 21; a line with 2
    // matches has 21 + 8 = 29 fields.
    if (!cache.isEmpty() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!file.atEnd() && !found) {
            const QStringList n = QString::fromUtf8(file.readLine()).simplified().split(QLatin1Char(' '));
            // The first line carrying this key wins; lines with fewer than 21 fields are passed
            // over.
            if (n.size() >= 21 && n[0] == key) {
                f.ok = n[1].toInt() > 0;
                f.homography = transformFrom(n, 3);
                f.similarity = transformFrom(n, 12);
                // The i + 3 < size test takes only complete groups of four, so a trailing partial
                // group is ignored.
                for (int i = 21; i + 3 < n.size(); i += 4) {
                    from.append(QPointF(n[i].toDouble(), n[i + 1].toDouble()));
                    to.append(QPointF(n[i + 2].toDouble(), n[i + 3].toDouble()));
                }
                found = true;
            }
        }
        file.close();
    }
    // Only a miss runs SIFT, and its result is appended so a later run with the same cache file
    // finds it.
    if (!found) {
        f.ok = featureEstimate(a, b, f.homography, f.similarity, from, to);
        if (!cache.isEmpty() && file.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream line(&file);
            line << key << ' ' << int(f.ok) << ' ' << from.size() << ' '
                 << transformText(f.homography) << ' ' << transformText(f.similarity);
            for (qsizetype i = 0; i < from.size(); ++i)
                line << ' ' << from[i].x() << ' ' << from[i].y() << ' ' << to[i].x() << ' '
                     << to[i].y();
            line << '\n';
        }
    }
    // The count comes from the matches themselves, not from the stored count field.
    f.inliers = int(from.size());
    if (f.ok)
        f.rotation = turnThrough(from, to, f.similarity, a.size());
    return f;
}

void realAccuracy(const Options& o)
{
    out << "\n## Real sets: each neighbouring pair against SIFT + RANSAC\n\n";
    // Without OpenCV only this note is printed, not the table header.
    if (!featureEstimateAvailable()) {
        out << "(built without OpenCV: skipped)\n";
        return;
    }
    out << "Distances: the largest over the picture between where our pair map (model "
        << modelName(o.model) << ") and SIFT's put a\n"
        << "point, against three fits to SIFT's matches: a homography, a similarity and a camera\n"
        << "turned about its centre (focal length searched). A pair counts as agreeing when it is\n"
        << "within 1 px of one of them (a homography's perspective is unsure where the matches are\n"
        << "few or cluster, a similarity cannot show keystone).\n\n"
        << "| set | pair | SIFT inliers | roll ° | scale | translation vs SIFT | ours vs SIFT homography | vs similarity | vs camera turn | closest |\n"
        << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    // With no --sets, four hand-held sets and one tripod set are measured.
    const QStringList sets = o.sets.isEmpty()
        ? QStringList{QStringLiteral("temple-handheld"), QStringLiteral("xperia-library-handheld"),
                      QStringLiteral("realme-sunset-handheld"), QStringLiteral("tree-street-450"),
                      QStringLiteral("d90-gazebo-tripod")}
        : o.sets;
    double worstOfAll = 0;
    int over = 0, pairs = 0;
    for (const QString& set : sets) {
        const QList<QImage> exposures = readSet(set);
        if (exposures.size() < 2) {
            out << "| " << set << " | (absent) | | | | | | | | |\n";
            continue;
        }
        KorvoHDRMergeReport ours, shifted;
        // Both alignments run once per set over all its exposures; each pair's map is then derived
        // from them rather than aligning the pair on its own.
        if (!align(exposures, o.model, ours)
            || !align(exposures, KorvoHDRMergeOptions::Translation, shifted))
            qFatal("alignment refused");
        const QSize size = exposures[0].size();
        for (int k = 0; k + 1 < exposures.size(); ++k) {
            // Pairs are numbered from 1, so exposures 0 and 1 form pair "1-2"; with the set name
            // in front this is the cache key.
            const QString pair = QStringLiteral("%1-%2").arg(k + 1).arg(k + 2);
            const FeaturePair f = featurePair(o.siftCache, set + QLatin1Char('/') + pair,
                                              exposures[k], exposures[k + 1]);
            if (!f.ok) {
                out << "| " << set << " | " << pair << " | too few | | | | | | | |\n";
                continue;
            }
            // Exposure k's point to exposure k + 1's: back to the result, then on.
            const QTransform mine = ours.transforms()[k].inverted() * ours.transforms()[k + 1];
            const QTransform whole = shifted.transforms()[k].inverted() * shifted.transforms()[k + 1];
            double worst = 0, mean = 0, wholeWorst = 0, wholeMean = 0, similar = 0, turned = 0;
            distances(mine, f.homography, size, worst, mean);
            distances(mine, f.similarity, size, similar, mean);
            distances(mine, f.rotation, size, turned, mean);
            distances(whole, f.similarity, size, wholeWorst, wholeMean);
            // A pair is judged by whichever of SIFT's three fits it lies nearest, the 1 px
            // agreement rule printed above.
            const double closest = std::min({worst, similar, turned});
            worstOfAll = std::max(worstOfAll, closest);
            ++pairs;
            // Worked: closest values 0.4, 1.3 and 0.9 give over = 1 of pairs = 3 and worstOfAll =
            // 1.3.
            over += closest > 1.0;
            const QTransform& s = f.similarity;
            // For a similarity of scale s and roll a, m11 + m22 = 2s·cos a and m12 − m21 = 2s·sin
            // a, and the determinant is s²; e.g. m11 = m22 = 0.999, m12 = −m21 = 0.0035 gives
            // about 0.2° and scale 0.999.
            const double roll = std::atan2(s.m12() - s.m21(), s.m11() + s.m22()) * 180.0 / M_PI;
            const double scale = std::sqrt(std::abs(s.m11() * s.m22() - s.m12() * s.m21()));
            out << "| " << set << " | " << pair << " | " << f.inliers << " | "
                << QString::number(roll, 'f', 3) << " | " << QString::number(scale, 'f', 4) << " | "
                << QString::number(wholeWorst, 'f', 2) << " | " << QString::number(worst, 'f', 2)
                << " | " << QString::number(similar, 'f', 2) << " | "
                << QString::number(turned, 'f', 2) << " | " << QString::number(closest, 'f', 2)
                << " |" << Qt::endl;
        }
        // The fallback note comes after the set's pair rows, once per set.
        if (!ours.alignFallbackReason().isEmpty())
            out << "| " << set << " | fell back: " << ours.alignFallbackReason() << " | | | | | | | | |\n";
    }
    // The summary counts only pairs SIFT could estimate; sets or pairs skipped above are left out
    // of both numbers.
    out << "\nworst pair against the closest SIFT estimate: " << QString::number(worstOfAll, 'f', 2)
        << " px; " << over << " of " << pairs << " pairs over 1 px\n";
}

// Wall and processor time of one run (the processor time summed over every
// core: the figure to go by on a loaded machine), in ms.
struct Cost
{
    double wall = 0;
    double cpu = 0;
};

// CLOCK_PROCESS_CPUTIME_ID counts every thread of this process, so 100 ms of wall time busy on 8
// cores reads as about 800 ms here.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Cost measure(const std::function<void()>& work)
{
    QElapsedTimer clock;
    // Processor time is read just before the clock starts and again after the work, so both
    // figures cover the same call.
    const double cpu0 = processCpuMs();
    clock.start();
    work();
    return {clock.nsecsElapsed() / 1e6, processCpuMs() - cpu0};
}

// The least of each over the runs.
Cost bestOf(int repeat, const std::function<void()>& work)
{
    // Starts far above any real time so the first run always replaces it; wall and cpu minima are
    // kept apart and may come from different runs.
    Cost best{1e300, 1e300};
    for (int i = 0; i < repeat; ++i) {
        const Cost c = measure(work);
        best.wall = std::min(best.wall, c.wall);
        best.cpu = std::min(best.cpu, c.cpu);
    }
    return best;
}

// A single run, unlike bestOf.
double wallMs(const std::function<void()>& work) { return measure(work).wall; }

// Hugin's alignment of the files (control points and optimisation, the
// project written, nothing remapped); negative when it is not installed.
double huginMs(const QStringList& files)
{
    // Looked up among the executables on the search path; when absent the callers print a skipped
    // row instead of a time.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("align_image_stack"));
    if (tool.isEmpty())
        return -1;
    QTemporaryDir dir;
    QProcess process;
    // The -p project goes into a temporary folder removed on return; only the wall time of a
    // single run is kept.
    QStringList arguments = {QStringLiteral("-p"), dir.filePath(QStringLiteral("bracket.pto"))};
    arguments += files;
    return wallMs([&] {
        process.start(tool, arguments);
        process.waitForFinished(-1);
    });
}

QString cells(const Cost& c)
{
    // Rounded processor time, then wall time, as two table cells.
    return QStringLiteral("%1 | %2").arg(qRound(c.cpu)).arg(qRound(c.wall));
}

QString ratio(const Cost& a, const Cost& b)
{
    // Processor time of a over b; the divisor is held at 1 µs or more so a zero reading cannot
    // divide by zero.
    return QString::number(a.cpu / std::max(1e-3, b.cpu), 'f', 2);
}

void cost(const Options& o)
{
    // Worked: 24 MP gives side = sqrt(4e6) = 2000, so width 6000 and height 4000, a 3:2 picture.
    const double side = std::sqrt(o.megapixels * 1e6 / 6.0);
    const int width = int(side * 3), height = int(side * 2);
    BracketParameters p = BracketParameters::sized(width, height, 5, 4);
    p.rotateDegrees = 0.2;
    p.scale = 0.999;
    p.keystone = 0.002;
    const QList<QImage> exposures = generateBracket(p).exposures;
    out << "\n## Cost, 5 x " << width << " x " << height << " (" << o.megapixels
        << " MP), least of " << o.repeat << " runs, ms\n\n"
        << "Processor time summed over every core (the figure to go by on a loaded machine),\n"
        << "then wall time.\n\n";
    // Each alignment writes into this one report and homography runs last, so the placement below
    // is the homography's; reordering these calls changes what the combinations are timed on.
    KorvoHDRMergeReport fitted;
    auto alignCost = [&](Model model) {
        return bestOf(o.repeat, [&] { align(exposures, model, fitted); });
    };
    const Cost translation = alignCost(KorvoHDRMergeOptions::Translation);
    const Cost similarity = alignCost(KorvoHDRMergeOptions::Similarity);
    const Cost homography = alignCost(KorvoHDRMergeOptions::Homography);
    BracketPlacement placement;
    placement.offsets = fitted.offsets();
    placement.transforms = fitted.transforms();

    // The combinations alone, on the placement the homography found.
    QImage result(exposures[0].size(), QImage::Format_RGB32);
    // The whole-pixel combination uses the offsets alone, the resampled one the full transforms.
    const Cost whole = bestOf(o.repeat, [&] { combineExposuresCpu(exposures, placement.offsets, result); });
    const Cost resampled = bestOf(o.repeat, [&] { combineResampledCpu(exposures, placement, result); });
    // The 16-bit combiners take pointers, here into `exposures`, which stays alive for every use
    // below.
    QList<const QImage*> deepInputs;
    for (const QImage& e : exposures)
        deepInputs.append(&e);
    QImage deep(exposures[0].size(), QImage::Format_RGBX64);
    const Cost whole16 =
        bestOf(o.repeat, [&] { combineExposures16Cpu(deepInputs, placement.offsets, deep); });
    const Cost resampled16 =
        bestOf(o.repeat, [&] { combineResampled16Cpu(deepInputs, placement, deep); });

    out << "| step | whole-pixel: cpu | wall | similarity: cpu | wall | homography: cpu | wall | "
           "homography / whole-pixel, cpu |\n"
        << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    out << "| alignment | " << cells(translation) << " | " << cells(similarity) << " | "
        << cells(homography) << " | " << ratio(homography, translation) << " |\n";
    // Similarity has no combination of its own, so its cells are left empty.
    out << "| combination, 8 bits | " << cells(whole) << " | | | " << cells(resampled) << " | "
        << ratio(resampled, whole) << " |\n";
    out << "| combination, 16 bits | " << cells(whole16) << " | | | " << cells(resampled16) << " | "
        << ratio(resampled16, whole16) << " |" << Qt::endl;
    if (!fitted.alignFallbackReason().isEmpty())
        out << "(the homography fell back: " << fitted.alignFallbackReason() << ")\n";

    // Hugin on the same bracket and on a real one, against the whole
    // homography alignment of each.
    if (!o.hugin)
        return;
    QTemporaryDir dir;
    QStringList files;
    // The generated exposures are saved as JPEG at quality 95 so Hugin reads the same pictures
    // from files.
    for (int k = 0; k < exposures.size(); ++k) {
        files.append(dir.filePath(QStringLiteral("exposure_%1.jpg").arg(k + 1)));
        exposures[k].save(files.last(), "JPEG", 95);
    }
    const double hugin = huginMs(files);
    out << "\n| bracket | ours, homography | align_image_stack -p | ratio |\n|---|---:|---:|---:|\n";
    if (hugin < 0) {
        out << "| (align_image_stack not installed: skipped) | | | |\n";
        return;
    }
    // Wall time against wall time: Hugin runs as a child process, whose processor time this
    // process's clock does not count.
    out << "| generated, " << o.megapixels << " MP | " << qRound(homography.wall) << " | "
        << qRound(hugin) << " | " << QString::number(hugin / homography.wall, 'f', 0) << " |"
        << Qt::endl;
    const QDir temple(bracketsDir + QStringLiteral("/temple-handheld"));
    const QList<QImage> real = readSet(QStringLiteral("temple-handheld"));
    if (real.size() >= 2) {
        QStringList realFiles;
        // Hugin is handed the set's JPEG paths directly, while our side aligns the pictures
        // readSet loaded.
        for (const QString& name : temple.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG")},
                                                    QDir::Files, QDir::Name))
            realFiles.append(temple.filePath(name));
        KorvoHDRMergeReport report;
        // Our figure is the least wall time of the repeats; Hugin's is a single run.
        const double ours =
            bestOf(o.repeat, [&] { align(real, KorvoHDRMergeOptions::Homography, report); }).wall;
        const double theirs = huginMs(realFiles);
        out << "| temple-handheld, 8.1 MP | " << qRound(ours) << " | " << qRound(theirs) << " | "
            << QString::number(theirs / ours, 'f', 0) << " |" << Qt::endl;
    }
}

// A copy of `image` in memory advised for transparent huge pages (Linux,
// where the system leaves them to madvise): the resampled reader crosses
// exposure rows, and so 4 KiB pages, every few dozen pixels under a roll,
// where the whole-pixel mean streams along rows; this shows what the
// translation lookaside buffer's misses cost it.
QImage onHugePages(const QImage& image)
{
#if defined(__linux__)
    // 2 MiB, the huge page size the advice asks for.
    constexpr size_t kHuge = size_t(2) << 20;
    // Rounded up to whole 2 MiB pages, since aligned_alloc needs a size that is a multiple of the
    // alignment; e.g. 6000 x 4000 RGB32 is 96,000,000 bytes, rounded to 46 pages, 96,468,992.
    const size_t bytes = (size_t(image.sizeInBytes()) + kHuge - 1) & ~(kHuge - 1);
    void* memory = std::aligned_alloc(kHuge, bytes);
    // If the block cannot be had, the image is returned as it was.
    if (!memory)
        return image;
    madvise(memory, bytes, MADV_HUGEPAGE);
    std::memcpy(memory, image.constBits(), size_t(image.sizeInBytes()));
    // The new image wraps the block with the original stride and format, and the cleanup function
    // frees it when the last image sharing it goes.
    return QImage(static_cast<uchar*>(memory), image.width(), image.height(), image.bytesPerLine(),
                  image.format(), [](void* p) { std::free(p); }, memory);
#else
    return image;
#endif
}

// One step alone, repeated, on the cost bracket: for perf or callgrind.
int profileStep(const Options& o)
{
    // The same bracket as cost(), so profiles and cost tables describe the same work.
    const double side = std::sqrt(o.megapixels * 1e6 / 6.0);
    BracketParameters p = BracketParameters::sized(int(side * 3), int(side * 2), 5, 4);
    p.rotateDegrees = 0.2;
    p.scale = 0.999;
    p.keystone = 0.002;
    QList<QImage> exposures = generateBracket(p).exposures;
    // The copies onto advised memory are made before alignment, so every timed step reads them.
    if (o.hugePages)
        for (QImage& e : exposures)
            e = onHugePages(e);
    KorvoHDRMergeReport report;
    // One alignment outside the timed loop provides the placement the combinations need.
    align(exposures, KorvoHDRMergeOptions::Homography, report);
    BracketPlacement placement;
    placement.offsets = report.offsets();
    placement.transforms = report.transforms();
    QImage result(exposures[0].size(), QImage::Format_RGB32);
    QImage deep(exposures[0].size(), QImage::Format_RGBX64);
    QList<const QImage*> deepInputs;
    for (const QImage& e : exposures)
        deepInputs.append(&e);
    // Each run's processor time too: on a busy machine the least and the
    // median of one process's runs move less than their mean.
    std::vector<double> each;
    // The total over all runs gives the mean, while each run's own figure is collected for the
    // least and median.
    const double cpu0 = processCpuMs();
    for (int i = 0; i < o.repeat; ++i) {
        const double start = processCpuMs();
        // Any name not listed here, "combine" included, runs the 8-bit resampled combination.
        if (o.profile == QLatin1String("align"))
            align(exposures, KorvoHDRMergeOptions::Homography, report);
        else if (o.profile == QLatin1String("combine-whole"))
            combineExposuresCpu(exposures, placement.offsets, result);
        else if (o.profile == QLatin1String("combine16"))
            combineResampled16Cpu(deepInputs, placement, deep);
        else if (o.profile == QLatin1String("combine16-whole"))
            combineExposures16Cpu(deepInputs, placement.offsets, deep);
        else
            combineResampledCpu(exposures, placement, result);
        each.push_back(processCpuMs() - start);
    }
    // Sorted, the front is the least and the middle element the median; with 3 runs that is
    // each[1].
    std::sort(each.begin(), each.end());
    out << o.profile << ": " << QString::number((processCpuMs() - cpu0) / o.repeat, 'f', 1)
        << " ms cpu per run (least " << QString::number(each.front(), 'f', 1) << ", median "
        << QString::number(each[each.size() / 2], 'f', 1) << ")" << Qt::endl;
    if (!o.write.isEmpty()) {
        // The rows' bytes alone, for comparing builds with cmp.
        const QImage& written = o.profile.startsWith(QLatin1String("combine16")) ? deep : result;
        QFile file(o.write);
        // Failing to open the file, or to write a full row, makes main return 1.
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // Only width × depth / 8 bytes per row, leaving out any line padding: 6000 px is 24,000
        // bytes at 32 bits and 48,000 at 64.
        const qsizetype rowBytes = qsizetype(written.width()) * written.depth() / 8;
        for (int y = 0; y < written.height(); ++y)
            if (file.write(reinterpret_cast<const char*>(written.constScanLine(y)), rowBytes) != rowBytes)
                return 1;
    }
    return 0;
}

// Translation against homography at 100 %, a corner of temple-handheld side
// by side.
bool writeCrop(const QString& path)
{
    // Both merges read the same exposures and differ only in alignment model, so any difference
    // between the panels comes from the model.
    const QList<QImage> exposures = readSet(QStringLiteral("temple-handheld"));
    if (exposures.size() < 2)
        return false;
    QImage merged[2];
    const Model models[2] = {KorvoHDRMergeOptions::Translation, KorvoHDRMergeOptions::Homography};
    for (int i = 0; i < 2; ++i) {
        KorvoHDRMergeOptions options(false, true);
        options.setAlignModel(models[i]);
        QString error;
        if (!KorvoHDRMerge::merge(exposures, options, merged[i], error))
            return false;
    }
    // The carved panel at the left edge, low in the picture: far from the
    // centre, where roll moves content most.
    const QSize cut(420, 360);
    // Worked: in a picture 4000 rows high the corner starts at x = 16, y = 2320 and spans 420 x
    // 360 px.
    const QRect corner(QPoint(16, merged[0].height() * 58 / 100), cut);
    const int gap = 12, label = 34;
    // Two panels and the gap make the sheet 852 px wide; the 34 px title band over 360 px makes it
    // 394 px high.
    QImage sheet(cut.width() * 2 + gap, cut.height() + label, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    const QString titles[2] = {QStringLiteral("translation (whole pixels)"),
                               QStringLiteral("homography (sub-pixel)")};
    for (int i = 0; i < 2; ++i) {
        const int x = i * (cut.width() + gap);
        painter.drawImage(QPoint(x, label), merged[i].copy(corner));
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, 0, cut.width(), label), Qt::AlignCenter, titles[i]);
    }
    painter.end();
    return sheet.save(path);
}

} // namespace

int main(int argc, char** argv)
{
    // Without a platform set, the offscreen one is used so the benchmark runs without a display;
    // the QGuiApplication is still needed for the fonts and text drawn in writeCrop.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Options o;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // A value that fails to parse reads as 0, which the max raises to 1.
        if (a == QLatin1String("--megapixels") && i + 1 < args.size())
            o.megapixels = std::max(1, args[++i].toInt());
        else if (a == QLatin1String("--repeat") && i + 1 < args.size())
            o.repeat = std::max(1, args[++i].toInt());
        else if (a == QLatin1String("--brackets") && i + 1 < args.size())
            bracketsDir = args[++i];
        else if (a == QLatin1String("--crop") && i + 1 < args.size())
            o.crop = args[++i];
        else if (a == QLatin1String("--no-generated"))
            o.generated = false;
        else if (a == QLatin1String("--no-real"))
            o.real = false;
        else if (a == QLatin1String("--no-cost"))
            o.cost = false;
        else if (a == QLatin1String("--no-hugin"))
            o.hugin = false;
        else if (a == QLatin1String("--profile") && i + 1 < args.size())
            o.profile = args[++i];
        else if (a == QLatin1String("--write") && i + 1 < args.size())
            o.write = args[++i];
        else if (a == QLatin1String("--huge-pages"))
            o.hugePages = true;
        else if (a == QLatin1String("--sets") && i + 1 < args.size())
            o.sets = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (a == QLatin1String("--sift-cache") && i + 1 < args.size())
            o.siftCache = args[++i];
        else if (a == QLatin1String("--model") && i + 1 < args.size()) {
            // Any name other than similarity or translation selects the homography.
            const QString m = args[++i];
            o.model = m == QLatin1String("similarity") ? KorvoHDRMergeOptions::Similarity
                    : m == QLatin1String("translation") ? KorvoHDRMergeOptions::Translation
                                                          : KorvoHDRMergeOptions::Homography;
        }
        else {
            // Any unknown option, or one given without its value, prints the usage and exits with
            // 2.
            QTextStream(stderr) << "usage: korvohdr_bench_align [--megapixels N] [--repeat R] "
                                   "[--brackets DIR] [--crop FILE] [--no-generated] [--no-real] [--no-cost] [--no-hugin]\n"
                                   "       [--profile align|combine|combine-whole|combine16|combine16-whole [--write FILE] [--huge-pages]] [--sets A,B] [--sift-cache FILE]\n"
                                   "       [--model similarity|homography]\n";
            return 2;
        }
    }
    // --crop runs alone and returns; failing that --profile runs alone; only without either do the
    // three report sections run, in this order.
    if (!o.crop.isEmpty()) {
        const bool written = writeCrop(o.crop);
        out << (written ? "written " : "could not write ") << o.crop << Qt::endl;
        return written ? 0 : 1;
    }
    if (!o.profile.isEmpty())
        return profileStep(o);
    if (o.generated)
        generatedAccuracy();
    if (o.real)
        realAccuracy(o);
    if (o.cost)
        cost(o);
    return 0;
}
