/*
 * Builds benchmark rows on what ghost removal costs and changes. For each alignment model and each
 * pasted-patch set, it merges the same patched bracket twice, plain and deghosted, and times each
 * as the fastest of repeat runs. Each row reports the ghost ratio per exposure, the share of far
 * pixels left unchanged, and the added time against the alignment time. A second pass times the
 * same pair on four still sets at full size and reports only the treated share and the cost.
 * Progress goes to err as each set starts.
 */
#include "deghost_textures.h"

#include "common/ghost_ratio.h"
#include "common/pasted_patches.h"

#include <KorvoHDRMerge.h>

#include <QtCore/QElapsedTimer>

#include <algorithm>
#include <limits>

namespace {

// The result and the report come from the last run, while ms holds the smallest time of all runs.
// ms starts at the largest double, so the first run always replaces it.
struct TimedMerge
{
    QImage result;
    KorvoHDRMergeReport report;
    double ms = std::numeric_limits<double>::max();
};

// The fastest of `repeat` aligned merges, with or without ghost removal.
TimedMerge timedMerge(const QList<QImage>& exposures, bool deghost, int repeat,
                      KorvoHDRMergeOptions::AlignModel model = KorvoHDRMergeOptions::Translation)
{
    KorvoHDRMergeOptions options(false, true);
    options.setAlignModel(model);
    options.setDeghost(deghost);
    TimedMerge best;
    for (int turn = 0; turn < repeat; ++turn) {
        QString error;
        QElapsedTimer clock;
        clock.start();
        // A refused merge stops the whole benchmark through qFatal rather than producing a row.
        if (!KorvoHDRMerge::merge(exposures, options, best.result, error, &best.report))
            qFatal("merge refused: %s", qPrintable(error));
        // With repeat 0 the loop never runs, so ms stays at the largest double and the result
        // stays null.
        best.ms = std::min(best.ms, double(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Share of the pixels farther than a twentieth of the short side from every
// footprint that keep the plain merge's bits.
double keptAway(const QImage& result, const QImage& plain, const QList<QImage>& footprints)
{
    // The margin is a twentieth of the short side: a 1000×600 picture gives 30 pixels.
    const int away = std::min(plain.width(), plain.height()) / 20;
    QImage near(plain.size(), QImage::Format_Grayscale8);
    near.fill(0);
    // Each nonzero footprint byte marks a square of side 2·away+1 around it in near, clipped at
    // the borders. The cost therefore grows with the footprint area times that square.
    for (const QImage& footprint : footprints)
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                if (footprint.constScanLine(y)[x])
                    for (int v = std::max(0, y - away); v <= std::min(plain.height() - 1, y + away); ++v)
                        std::fill(near.scanLine(v) + std::max(0, x - away),
                                  near.scanLine(v) + std::min(plain.width(), x + away + 1), uchar(1));
    qint64 counted = 0;
    qint64 kept = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (!near.constScanLine(y)[x]) {
                ++counted;
                // Whole pixel values are compared, so a difference in any channel counts as
                // changed.
                kept += result.pixel(x, y) == plain.pixel(x, y);
            }
    // When every pixel lies near a footprint, nothing is counted and the share is 1.
    return counted ? double(kept) / double(counted) : 1.0;
}

QString sizeOf(const QList<QImage>& exposures)
{
    // The size comes from the first exposure, so the list must not be empty.
    return QStringLiteral("%1×%2, %3 exposures")
        .arg(exposures.first().width())
        .arg(exposures.first().height())
        .arg(exposures.size());
}

} // namespace

QList<BenchRow> deghostTextureRows(const QString& root, int maxSide, int repeat, QTextStream& err)
{
    const QDir folder(root);
    QList<BenchRow> rows;
    // Whole-pixel translations (the default) and a fit on tiles, which
    // pasted things do not lead astray as they can the former.
    for (const KorvoHDRMergeOptions::AlignModel model :
         {KorvoHDRMergeOptions::Translation, KorvoHDRMergeOptions::Similarity})
    for (const PatchedSet& patchedSet : patchedSets()) {
        const QString set = QString::fromLatin1(patchedSet.set);
        const QList<QImage> background = readRealBracketScaled(set, maxSide, folder);
        // A set that reads as fewer than two exposures gets no row.
        if (background.size() < 2)
            continue;
        const bool similarity = model == KorvoHDRMergeOptions::Similarity;
        err << "real textures " << set << (similarity ? ", similarity" : "") << "\n" << Qt::flush;
        const PatchedBracket bracket = patchBracket(background, patchedSet.moves);
        const TimedMerge plain = timedMerge(bracket.exposures, false, repeat, model);
        const TimedMerge deghosted = timedMerge(bracket.exposures, true, repeat, model);
        KorvoHDRMergeOptions stillOptions(false, true);
        stillOptions.setAlignModel(model);
        QStringList ratios;
        for (int k = 0; k < bracket.exposures.size(); ++k)
            ratios << QStringLiteral("%1→%2")
                          .arg(ghostRatio(plain.result, bracket.scene, stillOptions, k), 0, 'f', 3)
                          .arg(ghostRatio(deghosted.result, bracket.scene, stillOptions, k), 0, 'f', 3);
        // Placed again without the moving regions (the things led the
        // translation search astray), the result keeps the merge of the
        // bracket without them, placed alike.
        const bool placedAgain = deghosted.report.offsets() != plain.report.offsets();
        // When the two merges placed the exposures differently, the plain result no longer lines
        // up with the deghosted one. The reference then becomes a plain merge of the unpatched
        // background with the same options.
        QImage kept = plain.result;
        if (placedAgain) {
            QString error;
            KorvoHDRMerge::merge(bracket.scene.background, stillOptions, kept, error);
        }
        // The alignment time is floored at 1 ms so the ratio below never divides by zero: a stage
        // of 0 ms counts as 1.
        const double alignMs = double(std::max<qint64>(1, plain.report.stageMs(KorvoHDRMergeReport::AlignStage)));
        // Each time is a separate minimum, so the difference can come out negative when the
        // deghosted runs happened to be faster.
        const double added = deghosted.ms - plain.ms;
        BenchRow row;
        row.name = QStringLiteral("deghost %1 (%2, pasted real textures%3)")
                       .arg(set, sizeOf(bracket.exposures), similarity ? QStringLiteral(", similarity") : QString());
        // Only oursMs is set. The other times stay negative and print as dashes, and the findings
        // go into the last column.
        row.oursMs = added;
        row.identical = QStringLiteral("ghost ratio per exposure, plain→deghosted: %1; %2 % of the pixels "
                                       "away from the things kept; %3 regions, %4 % treated; alignment %5 ms, "
                                       "added ÷ alignment %6%7")
                            .arg(ratios.join(QStringLiteral(", ")))
                            .arg(100.0 * keptAway(deghosted.result, kept, bracket.scene.footprints), 0, 'f', 2)
                            .arg(deghosted.report.ghostRegions())
                            .arg(100.0 * deghosted.report.ghostFraction(), 0, 'f', 1)
                            .arg(alignMs, 0, 'f', 0)
                            .arg(added / alignMs, 0, 'f', 2)
                            .arg(placedAgain ? QStringLiteral("; placed again without the moving regions")
                                             : QString());
        rows.append(row);
    }
    // The still sets at their full size, as a camera gives them: noise,
    // JPEG blocks and a hand-held set's residual shifts are all there.
    for (const char* still : {"d90-gazebo-tripod", "oldhouse-merianos", "stlouis-arch-night",
                              "xperia-library-handheld"}) {
        const QString set = QString::fromLatin1(still);
        const QList<QImage> exposures = readRealBracketScaled(set, 0, folder);
        if (exposures.size() < 2)
            continue;
        err << "still " << set << "\n" << Qt::flush;
        // The still sets use only the default Translation model, and each one yields a single row.
        const TimedMerge plain = timedMerge(exposures, false, repeat);
        const TimedMerge deghosted = timedMerge(exposures, true, repeat);
        const double alignMs = double(std::max<qint64>(1, plain.report.stageMs(KorvoHDRMergeReport::AlignStage)));
        const double added = deghosted.ms - plain.ms;
        BenchRow row;
        row.name = QStringLiteral("deghost %1 (%2, still, full size)").arg(set, sizeOf(exposures));
        row.oursMs = added;
        // The treated share is printed to two decimals here, against one decimal for the patched
        // sets.
        row.identical = QStringLiteral("%1 regions, %2 % treated; alignment %3 ms, added ÷ alignment %4")
                            .arg(deghosted.report.ghostRegions())
                            .arg(100.0 * deghosted.report.ghostFraction(), 0, 'f', 2)
                            .arg(alignMs, 0, 'f', 0)
                            .arg(added / alignMs, 0, 'f', 2);
        rows.append(row);
    }
    return rows;
}
