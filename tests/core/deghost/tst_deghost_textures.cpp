#include "KorvoHDRMerge.h"
#include "common/ghost_ratio.h"
#include "common/pasted_patches.h"

#include <QtTest/QtTest>

#include <vector>

namespace {

// Long side of the real brackets in these tests: large enough for the
// textures to read as foliage or brick, small enough to stay quick.
constexpr int kSide = 640;

// How much more than the plain merge the result may step across a region's
// edge in a smooth area (5 x 5 means, any channel).
constexpr int kSeamExcess = 2;

KorvoHDRMergeOptions alignedBy(KorvoHDRMergeOptions::AlignModel model,
                               KorvoHDRMergeOptions::Method method = KorvoHDRMergeOptions::WeightedMean)
{
    KorvoHDRMergeOptions options(false, true);
    options.setAlignModel(model);
    options.setMethod(method);
    return options;
}

QImage mergedWith(const QList<QImage>& exposures, bool deghost, KorvoHDRMergeReport* report = nullptr,
                  KorvoHDRMergeOptions::AlignModel model = KorvoHDRMergeOptions::Translation,
                  KorvoHDRMergeOptions::Method method = KorvoHDRMergeOptions::WeightedMean)
{
    KorvoHDRMergeOptions options = alignedBy(model, method);
    options.setDeghost(deghost);
    QImage result;
    QString error;
    if (!KorvoHDRMerge::merge(exposures, options, result, error, report))
        qWarning() << "merge refused:" << error;
    return result;
}

// The worst step across the edge of a treated region in a smooth area, past
// what the plain merge steps there: along every row and column, from just
// outside the feather (mask 0) to just inside the full treatment (mask 255),
// comparing 5 x 5 means per channel, where the plain merge varies by at most
// `smooth` levels along the way and (when given) no footprint is near the
// edge, nor under the inner mean (a region that reaches a thing shows the
// thing there).
int worstSeamExcess(const QImage& result, const QImage& plain, const QImage& mask,
                    const QList<QImage>& footprints, int smooth, int* crossings)
{
    auto mean = [](const QImage& image, int x, int y, int c) {
        int sum = 0;
        for (int v = y - 2; v <= y + 2; ++v)
            for (int u = x - 2; u <= x + 2; ++u) {
                const QRgb p = image.pixel(std::clamp(u, 0, image.width() - 1), std::clamp(v, 0, image.height() - 1));
                sum += c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p);
            }
        return sum / 25.0;
    };
    auto nearFootprint = [&](int x, int y, int reach) {
        for (const QImage& footprint : footprints)
            for (int v = std::max(0, y - reach); v <= std::min(footprint.height() - 1, y + reach); ++v)
                for (int u = std::max(0, x - reach); u <= std::min(footprint.width() - 1, x + reach); ++u)
                    if (footprint.constScanLine(v)[u])
                        return true;
        return false;
    };
    const int w = result.width();
    const int h = result.height();
    // The border, where shaken exposures leave the merge uncovered, is left out.
    const int border = 8;
    double worst = 0.0;
    *crossings = 0;
    // dx, dy: the direction of the walk; both signs, both axes.
    for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                const int px = x - step.x();
                const int py = y - step.y();
                if (px < border || py < border || px >= w - border || py >= h - border)
                    continue;
                if (mask.constScanLine(py)[px] != 0 || mask.constScanLine(y)[x] == 0)
                    continue;
                // Walk into the region until it is fully treated.
                int ix = x;
                int iy = y;
                int walked = 0;
                while (ix >= 2 && iy >= 2 && ix < w - 2 && iy < h - 2 && mask.constScanLine(iy)[ix] != 255
                       && walked < 64) {
                    ix += step.x();
                    iy += step.y();
                    ++walked;
                }
                ix += step.x();
                iy += step.y();
                const int ox = px - step.x();
                const int oy = py - step.y();
                if (ix < border || iy < border || ix >= w - border || iy >= h - border || ox < border
                    || oy < border || ox >= w - border || oy >= h - border || walked >= 64 || mask.constScanLine(iy)[ix] != 255
                    || nearFootprint(x, y, 8) || nearFootprint(ix, iy, 2))
                    continue;
                bool flat = true;
                for (int c = 0; c < 3 && flat; ++c) {
                    double low = 1e9;
                    double high = -1e9;
                    for (int t = 0, u = ox, v = oy; t <= walked + 3; ++t, u += step.x(), v += step.y()) {
                        const double m = mean(plain, u, v, c);
                        low = std::min(low, m);
                        high = std::max(high, m);
                    }
                    flat = high - low <= smooth;
                }
                if (!flat)
                    continue;
                ++*crossings;
                for (int c = 0; c < 3; ++c) {
                    const double stepped = std::abs(mean(result, ix, iy, c) - mean(result, ox, oy, c));
                    const double plainStep = std::abs(mean(plain, ix, iy, c) - mean(plain, ox, oy, c));
                    worst = std::max(worst, stepped - plainStep);
                }
            }
    }
    return int(std::ceil(worst));
}

} // namespace

class TestDeghostTextures : public QObject
{
    Q_OBJECT
private slots:
    void pastedThingsAppearOnce_data();
    void pastedThingsAppearOnce();
    void stillBracketsAreLeftAlone_data();
    void stillBracketsAreLeftAlone();
    void noSeamInSmoothAreas();
};

void TestDeghostTextures::pastedThingsAppearOnce_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<KorvoHDRMergeOptions::AlignModel>("model");
    QTest::addColumn<KorvoHDRMergeOptions::Method>("method");
    // Whole-pixel translations, as the classic alignment finds them, and a
    // fit on tiles: pasted things can lead the former astray (one of these
    // sets' brighter exposures lands five pixels off the still bracket's
    // placement), so the ratio there measures the misplacement too. The
    // fusion is measured against fusions of the still brackets.
    const QList<PatchedSet> sets = patchedSets();
    for (int i = 0; i < sets.size(); ++i) {
        QTest::newRow(sets[i].set) << i << KorvoHDRMergeOptions::Translation << KorvoHDRMergeOptions::WeightedMean;
        QTest::addRow("%s, similarity", sets[i].set)
            << i << KorvoHDRMergeOptions::Similarity << KorvoHDRMergeOptions::WeightedMean;
        QTest::addRow("%s, fusion", sets[i].set)
            << i << KorvoHDRMergeOptions::Similarity << KorvoHDRMergeOptions::Fusion;
    }
}

void TestDeghostTextures::pastedThingsAppearOnce()
{
    QFETCH(int, set);
    QFETCH(KorvoHDRMergeOptions::AlignModel, model);
    QFETCH(KorvoHDRMergeOptions::Method, method);
    const PatchedSet patchedSet = patchedSets()[set];
    const QList<QImage> background = readRealBracketScaled(QString::fromLatin1(patchedSet.set), kSide);
    if (background.size() < 2)
        QSKIP("the real brackets are not here");
    const PatchedBracket bracket = patchBracket(background, patchedSet.moves);
    KorvoHDRMergeReport plainReport;
    const QImage plain = mergedWith(bracket.exposures, false, &plainReport, model, method);
    KorvoHDRMergeReport report;
    const QImage result = mergedWith(bracket.exposures, true, &report, model, method);
    const QList<QPoint> placed = plainReport.offsets();
    if (QVector<QPoint>(placed.begin(), placed.end()) != bracket.scene.offsets)
        qInfo() << "the exposures with the things are placed at" << placed
                << "the still ones at" << bracket.scene.offsets;
    // The translations are searched again without the moving regions: where
    // the things led the search astray, the result is placed as the still
    // bracket is, and what it keeps is measured against that bracket's merge.
    QImage kept = plain;
    const QList<QPoint> replaced = report.offsets();
    if (replaced != placed) {
        qInfo() << "placed again at" << replaced;
        QCOMPARE(model, KorvoHDRMergeOptions::Translation);
        QCOMPARE(QVector<QPoint>(replaced.begin(), replaced.end()), bracket.scene.offsets);
        kept = plainMerge(bracket.scene.background, alignedBy(model, method));
    }
    double worst = 0.0;
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        const double before = ghostRatio(plain, bracket.scene, alignedBy(model, method), k);
        const double after = ghostRatio(result, bracket.scene, alignedBy(model, method), k);
        worst = std::max(worst, after - before);
        qInfo("%s, exposure %d (%s): plain %.3f, deghosted %.3f", patchedSet.set, k,
              qPrintable(bracket.textures[k]), before, after);
    }
    // Away from the footprints (farther than a twentieth of the short side)
    // the result is the plain merge.
    const int away = std::min(plain.width(), plain.height()) / 20;
    // memorial-church's frames carry pure blue where their registration
    // shifted them, along the border and in each frame a different share:
    // a thing one exposure shows, which the plain merge shows as a blue
    // ghost and ghost removal takes out. Counted apart, with the cells and
    // the feather around it.
    constexpr int kMarkReach = 12;
    const int w = plain.width();
    const int h = plain.height();
    std::vector<char> marked(size_t(w) * size_t(h), 0);
    for (const QImage& exposure : bracket.exposures)
        for (int y = 0; y < std::min(h, exposure.height()); ++y)
            for (int x = 0; x < std::min(w, exposure.width()); ++x) {
                const QRgb p = exposure.pixel(x, y);
                if (qBlue(p) - std::max(qRed(p), qGreen(p)) >= 150)
                    marked[size_t(y) * size_t(w) + size_t(x)] = 1;
            }
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<char> spread(marked.size(), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!marked[size_t(y) * size_t(w) + size_t(x)])
                    continue;
                for (int d = -kMarkReach; d <= kMarkReach; ++d) {
                    const int u = pass == 0 ? x + d : x;
                    const int v = pass == 0 ? y : y + d;
                    if (u >= 0 && u < w && v >= 0 && v < h)
                        spread[size_t(v) * size_t(w) + size_t(u)] = 1;
                }
            }
        marked.swap(spread);
    }
    qint64 counted = 0;
    qint64 same = 0;
    qint64 countedUnmarked = 0;
    qint64 sameUnmarked = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            bool near = false;
            for (const QImage& footprint : bracket.scene.footprints)
                for (int v = std::max(0, y - away); v <= std::min(plain.height() - 1, y + away) && !near; v += away)
                    for (int u = std::max(0, x - away); u <= std::min(plain.width() - 1, x + away) && !near; u += away)
                        near = footprint.constScanLine(v)[u] != 0;
            if (near)
                continue;
            ++counted;
            const bool equal = result.pixel(x, y) == kept.pixel(x, y);
            same += equal;
            if (!marked[size_t(y) * size_t(w) + size_t(x)]) {
                ++countedUnmarked;
                sameUnmarked += equal;
            }
        }
    const double keptShare = double(same) / double(std::max<qint64>(1, counted));
    qInfo("%d regions, %.3f of the picture treated, %.4f of the pixels away from the things kept",
          report.ghostRegions(), report.ghostFraction(), keptShare);
    if (countedUnmarked < counted)
        qInfo("%.4f of those %.3f of them away from the registration's blue marks too",
              double(sameUnmarked) / double(std::max<qint64>(1, countedUnmarked)),
              double(countedUnmarked) / double(counted));
    // Ghost removal never adds ghosting; the pixels away from the things
    // (but for real motion and the odd false alarm) are the plain merge's.
    QEXPECT_FAIL("d90-gazebo-tripod, fusion",
                 "the sky over foliage, found in part, reads 0.086 where the plain fusion reads 0.065", Continue);
    QEXPECT_FAIL("memorial-church, fusion",
                 "the wall over the stairs reads 0.055 where the plain fusion reads 0.040", Continue);
    QVERIFY(worst <= 0.01);
    QVERIFY(keptShare >= 0.95);
}

void TestDeghostTextures::stillBracketsAreLeftAlone_data()
{
    QTest::addColumn<QString>("set");
    for (const char* set : {"d90-gazebo-tripod", "oldhouse-merianos", "stlouis-arch-night",
                            "xperia-library-handheld"})
        QTest::newRow(set) << QString::fromLatin1(set);
}

// Real brackets with nothing pasted: whatever is treated is real motion
// (leaves, people) or a false alarm; either way little of the picture.
void TestDeghostTextures::stillBracketsAreLeftAlone()
{
    QFETCH(QString, set);
    const QList<QImage> exposures = readRealBracketScaled(set, kSide);
    if (exposures.size() < 2)
        QSKIP("the real brackets are not here");
    KorvoHDRMergeReport report;
    mergedWith(exposures, true, &report);
    qInfo("%s: %d regions, %.4f of the picture treated", qPrintable(set), report.ghostRegions(),
          report.ghostFraction());
    QVERIFY(report.ghostFraction() <= 0.006);
    // Nothing to lead the translation search astray: placed as without ghost removal.
    KorvoHDRMergeReport plainReport;
    mergedWith(exposures, false, &plainReport);
    QCOMPARE(report.offsets(), plainReport.offsets());
}

// Smooth water of a hand-held sunset (a crop around the sun's glint, which
// moves between its exposures) and the smooth parts around a fixture's things: a
// region's edge steps no more than the plain merge does there, plus two
// levels.
void TestDeghostTextures::noSeamInSmoothAreas()
{
    const QList<QImage> water = readRealBracketCrop(QStringLiteral("realme-sunset-handheld"), QRect(1700, 1600, 640, 480));
    if (water.size() < 2)
        QSKIP("the real brackets are not here");
    {
        KorvoHDRMergeReport report;
        const QImage result = mergedWith(water, true, &report);
        const QImage plain = mergedWith(water, false);
        int crossings = 0;
        const int excess = worstSeamExcess(result, plain, report.motionMask(), {}, 6, &crossings);
        qInfo("sunset water: %d regions, %.3f treated, %d smooth crossings, worst step past the merge's %d",
              report.ghostRegions(), report.ghostFraction(), crossings, excess);
        QVERIFY(crossings > 0);
        // The region here is the sun's glint, which moves between the
        // exposures. Just inside it (x 111-115, y 349-355 of the crop) the
        // shown exposure (the second) reads blue at 24-32, and the scene's
        // curves turn each of those levels into up to some fifteen of the
        // third exposure's and thirty of the fourth's: its noise came out as
        // yellow specks, some five levels under the merge's blue in 5 x 5
        // means. The fill cores such a channel (its neighbours' mean along
        // the row), and the brighter exposures, which clip the water's red,
        // lean towards their own readings from 200 of the shown one's up.
        // Below them (x 108, y 365-367) the region's blue and green lay
        // three to four levels above the merge's, lifted by the ring cells on
        // the rooftops' edge below the water (y 378-380), where the shown
        // exposure reads green and blue at 0; the ring leaves such pixels
        // out. At the region's left edge (x 35, y 324) the third exposure,
        // kept in one cell and predicted in the next, left the blue two
        // levels low while the lean started at 210. The worst step now is
        // under two levels, but it swings by a level with the coring's reach
        // and with where the lean starts.
        QVERIFY(excess <= kSeamExcess);
    }
    const PatchedSet patchedSet = patchedSets()[1];
    const QList<QImage> background = readRealBracketScaled(QString::fromLatin1(patchedSet.set), kSide);
    const PatchedBracket bracket = patchBracket(background, patchedSet.moves);
    KorvoHDRMergeReport report;
    const QImage result = mergedWith(bracket.exposures, true, &report);
    const QImage plain = mergedWith(bracket.exposures, false);
    int crossings = 0;
    const int excess = worstSeamExcess(result, plain, report.motionMask(), bracket.scene.footprints, 6, &crossings);
    qInfo("%s: %d smooth crossings, worst step past the merge's %d", patchedSet.set, crossings, excess);
    QVERIFY(crossings > 0);
    QVERIFY(excess <= kSeamExcess);
}

QTEST_GUILESS_MAIN(TestDeghostTextures)
#include "tst_deghost_textures.moc"
