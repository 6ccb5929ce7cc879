// Exposure fusion on the real brackets: MEF-SSIM of the weighted mean, the
// fusion, OpenCV's MergeMertens, enfuse and the best single exposure, per set
// and on average; and the time of the fusion's combination against
// MergeMertens process() on 5 x 24 MP.
//
//   korvohdr_bench_fusion [--sets a,b] [--tune key=value,...] [--save folder]
//                         [--fusion-only] [--speed] [--write-big folder] [--pairs folder]
//
// Every set is aligned (the library's translation), cut to the region every
// exposure covers, and merged by each method at full size; the scores are
// taken on greys scaled to a longest side of 1024.

#include "common/mef_ssim.h"
#include "opencv_mertens.h"

#include "core/fusion/fusion_pyramid.h"
#include "KorvoHDRMerge.h"
#include "KorvoHDRMergeOptions.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <cstdio>
#include <ctime>

namespace {

// The folder of real brackets: KORVOHDR_BRACKETS_DIR in the environment, else
// the one beside the source tree.
QDir bracketsRoot()
{
    // An empty or unset variable falls back to the path fixed at build time.
    const QString chosen = qEnvironmentVariable("KORVOHDR_BRACKETS_DIR");
    return QDir(chosen.isEmpty() ? QStringLiteral(KORVOHDR_BRACKETS_DIR) : chosen);
}

QList<QImage> readSet(const QString& set)
{
    const QDir folder(bracketsRoot().filePath(set));
    QList<QImage> out;
    // Files are taken in name order, which fixes the order of exposures passed to every method.
    for (const QString& name : folder.entryList({"*.jpg", "*.JPG", "*.jpeg", "*.png"}, QDir::Files,
                                                QDir::Name)) {
        QImageReader reader(folder.filePath(name));
        // Applies the orientation stored in the file before conversion, so rotated shots line up
        // with the others.
        reader.setAutoTransform(true);
        // Every exposure is brought to 32-bit RGB, the form the fusion and the mean both read.
        out.append(reader.read().convertToFormat(QImage::Format_RGB32));
    }
    return out;
}

// The exposures aligned and cut to the region all of them cover.
QList<QImage> alignedCommon(const QList<QImage>& exposures)
{
    QList<QPoint> offsets;
    QString error;
    KorvoHDRMergeOptions options;
    options.setAlignImages(true);
    // When estimation fails every offset becomes zero, so the images are only cut to the first
    // one's size.
    if (!KorvoHDRMerge::estimateOffsets(exposures, options, offsets, error))
        offsets = QList<QPoint>(exposures.size(), QPoint());
    // The bounds start as the first exposure's frame and shrink to the part every shifted exposure
    // covers. Example: offsets (0,0) and (5,-3) on a w × h frame give left 5, top 0, right w,
    // bottom h-3.
    const QSize size = exposures[0].size();
    int left = 0, top = 0, right = size.width(), bottom = size.height();
    for (const QPoint& o : offsets) {
        left = std::max(left, o.x());
        top = std::max(top, o.y());
        right = std::min(right, size.width() + o.x());
        bottom = std::min(bottom, size.height() + o.y());
    }
    const QRect common(left, top, right - left, bottom - top);
    QList<QImage> out;
    for (int k = 0; k < exposures.size(); ++k)
        out.append(exposures[k].copy(common.translated(-offsets[k])));
    return out;
}

// Images whose longest side is at most 1024 are returned unchanged; larger ones shrink to that
// side. Example: 4000 × 3000 scales by 0.256 to 1024 × 768.
QImage scoreSized(const QImage& image)
{
    const int longest = std::max(image.width(), image.height());
    if (longest <= 1024)
        return image;
    return image.scaled(image.size() * (1024.0 / longest), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

// Parses comma-separated key=value pairs into a tuning that starts from the defaults. An item
// without '=' uses the whole item as key and 0 as value; unknown keys are reported on stderr and
// ignored. Example: "cp=1.5,side=8" sets contrastPower 1.5 and coarsestSide 8.
FusionTuning parseTuning(const QString& text)
{
    FusionTuning t;
    for (const QString& item : text.split(',', Qt::SkipEmptyParts)) {
        const QString key = item.section('=', 0, 0);
        const float v = item.section('=', 1).toFloat();
        if (key == "cp") t.contrastPower = v;
        else if (key == "sp") t.saturationPower = v;
        else if (key == "ep") t.exposednessPower = v;
        else if (key == "es") t.exposednessSigma = v;
        else if (key == "cf") t.contrastFloor = v;
        else if (key == "sf") t.saturationFloor = v;
        else if (key == "clo") t.clipLow = v;
        else if (key == "chi") t.clipHigh = v;
        else if (key == "cpow") t.clipPower = v;
        else if (key == "knee") t.clipKnee = v;
        else if (key == "side") t.coarsestSide = int(v);
        else std::fprintf(stderr, "unknown knob %s\n", qPrintable(key));
    }
    return t;
}

QImage fuse(const QList<QImage>& exposures, const FusionTuning& tuning, double* ms = nullptr)
{
    // The band fusion takes pointers; they point into the caller's list, which outlives the call.
    QList<const QImage*> seen;
    for (const QImage& e : exposures)
        seen.append(&e);
    // The result is allocated before the clock starts, so timing covers only the combination.
    QImage result(exposures[0].size(), QImage::Format_RGB32);
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuSeconds(), systemBefore = processSystemSeconds();
    // The identity placement and an empty guide leave the exposures in the order given.
    fuseExposuresInBands(seen, BracketPlacement::identity(int(exposures.size())), FusionGuide(),
                         tuning, 0, result);
    // The time is returned only when the caller passes a pointer for it.
    if (ms)
        *ms = double(clock.nsecsElapsed()) / 1e6;
    // With KORVOHDR_BENCH_CPU set, wall, processor and system time go to stderr for comparison
    // with MergeMertens.
    if (qEnvironmentVariableIsSet("KORVOHDR_BENCH_CPU"))
        std::fprintf(stderr, "fusion %.0f ms wall, %.0f ms CPU (%.0f ms system)\n",
                     double(clock.nsecsElapsed()) / 1e6, (processCpuSeconds() - cpuBefore) * 1000,
                     (processSystemSeconds() - systemBefore) * 1000);
    return result;
}

// Default options merge without alignment; the exposures passed here are already aligned by
// alignedCommon.
QImage meanMerge(const QList<QImage>& exposures)
{
    QImage result;
    QString error;
    KorvoHDRMerge::merge(exposures, KorvoHDRMergeOptions(), result, error, nullptr);
    return result;
}

// Returns a null image when enfuse is not installed; callers treat that as no score.
QImage enfuse(const QList<QImage>& exposures)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("enfuse"));
    if (program.isEmpty())
        return QImage();
    QTemporaryDir dir;
    QStringList args{QStringLiteral("-o"), dir.filePath(QStringLiteral("fused.tif"))};
    for (int k = 0; k < exposures.size(); ++k) {
        const QString path = dir.filePath(QStringLiteral("%1.tif").arg(k));
        // Each exposure is written as an 8-bit RGB TIFF for enfuse to read.
        exposures[k].convertToFormat(QImage::Format_RGB888).save(path);
        args.append(path);
    }
    QProcess run;
    run.start(program, args);
    // A timeout of -1 waits as long as enfuse takes.
    run.waitForFinished(-1);
    // If enfuse wrote nothing, the loaded image is null and stays null after conversion.
    return QImage(dir.filePath(QStringLiteral("fused.tif"))).convertToFormat(QImage::Format_RGB32);
}

// The weighted mean (left) beside the fusion (right): whole, each 640 wide,
// and below them a 100 % crop of each around `centre` (in 0..1 of the frame).
QImage sideBySide(const QImage& mean, const QImage& fusion, QPointF centre)
{
    const QImage left = mean.scaledToWidth(640, Qt::SmoothTransformation);
    const QImage right = fusion.scaledToWidth(640, Qt::SmoothTransformation);
    const QSize cut(640, 400);
    // The crop corner is the centre point minus half the 640 × 400 cut, clamped to the frame.
    // Example: centre x 0.5 on 6000 wide gives 3000 − 320 = 2680.
    const QPoint corner(std::clamp(int(centre.x() * mean.width()) - cut.width() / 2, 0, mean.width() - cut.width()),
                        std::clamp(int(centre.y() * mean.height()) - cut.height() / 2, 0, mean.height() - cut.height()));
    const QRect crop(corner, cut);
    // Width 1288 is two 640-wide panels with an 8-pixel gap; height is the scaled panel, the gap
    // and the 400-pixel crops.
    QImage out(1288, left.height() + 8 + cut.height(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, left);
    painter.drawImage(648, 0, right);
    // Both crops use the same rectangle, taken from the full-size images, so mean and fusion show
    // identical pixels' regions.
    painter.drawImage(0, left.height() + 8, mean.copy(crop));
    painter.drawImage(648, left.height() + 8, fusion.copy(crop));
    return out;
}

// Negative scores mean the method did not run and print as a dash.
QString score(double v)
{
    return v < 0 ? QStringLiteral("–") : QString::number(v, 'f', 3);
}

} // namespace


int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Without --sets, every subfolder of the brackets folder is a set, in name order.
    QStringList sets = bracketsRoot().entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    FusionTuning tuning;
    QString saveTo;
    bool fusionOnly = false, speed = false;
    QString writeBig, pairs;
    QSize bigSize(6000, 4000);
    const QStringList args = app.arguments();
    // Options that take a value are ignored when they come last with nothing after them; unknown
    // arguments are skipped silently.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--sets" && i + 1 < args.size())
            sets = args[++i].split(',');
        else if (args[i] == "--tune" && i + 1 < args.size())
            tuning = parseTuning(args[++i]);
        else if (args[i] == "--save" && i + 1 < args.size())
            saveTo = args[++i];
        else if (args[i] == "--fusion-only")
            fusionOnly = true;
        else if (args[i] == "--speed")
            speed = true;
        else if (args[i] == "--size" && i + 1 < args.size())
            bigSize = QSize(args[i + 1].section('x', 0, 0).toInt(), args[i + 1].section('x', 1, 1).toInt()), ++i;
        else if (args[i] == "--pairs" && i + 1 < args.size())
            pairs = args[++i];
        else if (args[i] == "--write-big" && i + 1 < args.size())
            writeBig = args[++i];
    }
    QTextStream out(stdout);
    // The pair mode writes its pictures and exits without scoring any set.
    if (!pairs.isEmpty()) {
        // The README's pictures: mean against fusion on a night scene and a
        // hand-held set, whole and at 100 %.
        QDir().mkpath(pairs);
        const struct { const char* set; QPointF centre; } chosen[] = {
            {"stlouis-arch-night", QPointF(0.5, 0.3)}, {"xperia-library-handheld", QPointF(0.5, 0.25)}};
        for (const auto& c : chosen) {
            const QList<QImage> read = readSet(QString::fromLatin1(c.set));
            // Sets with fewer than two readable exposures are skipped here and in the scoring
            // loop.
            if (read.size() < 2)
                continue;
            const QList<QImage> exposures = alignedCommon(read);
            const QImage pair = sideBySide(meanMerge(exposures), fuse(exposures, tuning), c.centre);
            const QString base = QDir(pairs).filePath(QStringLiteral("fusion-%1").arg(QLatin1String(c.set)));
            pair.save(base + QStringLiteral(".jpg"), "JPEG", 85);
            if (qEnvironmentVariableIsSet("KORVOHDR_BENCH_PNG"))
                pair.save(base + QStringLiteral(".png"));
        }
        return 0;
    }
    // This mode always writes 6000 × 4000 files, whatever --size says, numbered from 1.
    if (!writeBig.isEmpty()) {
        // Five 24 MP JPEGs, for measuring whole `korvohdr merge` runs.
        QDir().mkpath(writeBig);
        const QList<QImage> set = readSet(QStringLiteral("realme-sunset-handheld"));
        if (set.size() < 2) {
            std::fprintf(stderr, "--write-big needs the realme-sunset-handheld set in %s (KORVOHDR_BRACKETS_DIR)\n",
                         qPrintable(bracketsRoot().absolutePath()));
            return 1;
        }
        for (int k = 0; k < set.size(); ++k)
            set[k].scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .save(QDir(writeBig).filePath(QStringLiteral("big_%1.jpg").arg(k + 1)), "JPEG", 92);
        return 0;
    }
    // The speed mode times one combination on large inputs and exits without scoring.
    if (speed) {
        // 5 x 24 MP: a real set scaled up to 6000 x 4000 (or --size).
        QList<QImage> big;
        for (const QImage& e : readSet(QStringLiteral("realme-sunset-handheld")))
            big.append(e.scaled(bigSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Checked after scaling, since both the set and the size must be present for the timing to
        // mean anything.
        if (big.size() < 2 || bigSize.isEmpty()) {
            std::fprintf(stderr, "--speed needs the realme-sunset-handheld set in %s (KORVOHDR_BRACKETS_DIR) "
                                 "and a size WxH above 0\n",
                         qPrintable(bracketsRoot().absolutePath()));
            return 1;
        }
        double oursMs = 0, cvMs = -1;
        // The first run always counts; KORVOHDR_BENCH_REPEAT adds further runs.
        fuse(big, tuning, &oursMs);
        // More runs of the fusion alone (KORVOHDR_BENCH_REPEAT), for its
        // processor time on a busy machine: the least of them counts.
        for (int i = 1; i < qEnvironmentVariableIntValue("KORVOHDR_BENCH_REPEAT"); ++i) {
            double again = 0;
            fuse(big, tuning, &again);
            oursMs = std::min(oursMs, again);
        }
        QImage cvFused;
        // --fusion-only skips MergeMertens, so its columns print dashes.
        const bool haveCv = !fusionOnly && openCvMertens(big, cvFused, cvMs);
        out << "| case | fusion (ms) | OpenCV MergeMertens process() (ms) | ratio |\n|---|---:|---:|---:|\n";
        out << "| " << big.size() << " x " << bigSize.width() << " x " << bigSize.height()
            << " combine | " << QString::number(oursMs, 'f', 0) << " | "
            << (haveCv ? QString::number(cvMs, 'f', 0) : QStringLiteral("–")) << " | "
            << (haveCv ? QString::number(cvMs / oursMs, 'f', 1) + "x" : QStringLiteral("–")) << " |\n";
        return 0;
    }
    if (!saveTo.isEmpty())
        QDir().mkpath(saveTo);
    if (fusionOnly)
        out << "| set | fusion | ms |\n|---|---:|---:|\n";
    else
        out << "| set | mean --align | fusion | OpenCV MergeMertens | enfuse | best single exposure |\n"
               "|---|---:|---:|---:|---:|---:|\n";
    out.flush();
    // Indices are fixed throughout: 0 mean, 1 fusion, 2 MergeMertens, 3 enfuse, 4 best single
    // exposure.
    double sums[5] = {0, 0, 0, 0, 0};
    int counted[5] = {0, 0, 0, 0, 0};
    for (const QString& set : sets) {
        const QList<QImage> read = readSet(set);
        if (read.size() < 2)
            continue;
        // Scores compare every method against the same aligned, cut exposures, scaled for scoring
        // in small.
        const QList<QImage> exposures = alignedCommon(read);
        QList<QImage> small;
        for (const QImage& e : exposures)
            small.append(scoreSized(e));
        double ms = 0;
        const QImage fused = fuse(exposures, tuning, &ms);
        if (!saveTo.isEmpty()) {
            fused.save(QDir(saveTo).filePath(set + "-fusion.png"));
            if (qEnvironmentVariableIsSet("KORVOHDR_BENCH_EXPOSURES"))
                for (int k = 0; k < exposures.size(); ++k)
                    exposures[k].save(QDir(saveTo).filePath(set + QStringLiteral("-exposure%1.png").arg(k + 1)));
        }
        // Only the fusion is scored unconditionally; -1 marks the other methods as not run until
        // they succeed.
        double v[5] = {-1, mefSsim(small, scoreSized(fused)), -1, -1, -1};
        if (!fusionOnly) {
            const QImage mean = meanMerge(exposures);
            v[0] = mefSsim(small, scoreSized(mean));
            if (!saveTo.isEmpty())
                mean.save(QDir(saveTo).filePath(set + "-mean.png"));
            QImage cv;
            double cvMs = 0;
            if (openCvMertens(exposures, cv, cvMs)) {
                v[2] = mefSsim(small, scoreSized(cv));
                if (!saveTo.isEmpty())
                    cv.save(QDir(saveTo).filePath(set + "-mertens.png"));
            }
            const QImage en = enfuse(exposures);
            if (!en.isNull())
                v[3] = mefSsim(small, scoreSized(en));
            // Each exposure on its own is scored as if it were the result, and the best of them is
            // kept as the baseline a method should beat.
            for (const QImage& e : small)
                v[4] = std::max(v[4], mefSsim(small, e));
        }
        // Averages count only sets where a method produced a score, so each column may average
        // over a different number of sets.
        for (int i = 0; i < 5; ++i)
            if (v[i] >= 0) {
                sums[i] += v[i];
                ++counted[i];
            }
        if (fusionOnly)
            out << "| " << set << " | " << score(v[1]) << " | " << QString::number(ms, 'f', 0) << " |\n";
        else
            out << "| " << set << " | " << score(v[0]) << " | " << score(v[1]) << " | " << score(v[2])
                << " | " << score(v[3]) << " | " << score(v[4]) << " |\n";
        out.flush();
    }
    // A method never scored has a mean of -1, which prints as a dash.
    auto meanOf = [&](int i) { return counted[i] ? sums[i] / counted[i] : -1.0; };
    if (fusionOnly)
        out << "| mean | " << score(meanOf(1)) << " | |\n";
    else
        out << "| mean of " << counted[1] << " sets | " << score(meanOf(0)) << " | " << score(meanOf(1))
            << " | " << score(meanOf(2)) << " | " << score(meanOf(3)) << " | " << score(meanOf(4)) << " |\n";
    return 0;
}
