#include "KorvoHDRMerge.h"
#include "cli/bracket_generator.h"
#include "common/ghost_ratio.h"
#include "core/deghost/deghost.h"
#include "core/deghost/motion_free_offsets.h"
#include "core/deghost/motion_regions.h"
#include "core/common/hdr_weight.h"
#include "core/deghost/motion_cells.h"
#include "core/deghost/pixel_predictions.h"
#include "core/deghost/prediction_offsets.h"
#include "core/deghost/region_blend.h"
#include "core/deghost/region_fill.h"
#include "core/deghost/thing_growth.h"
#include "core/merge/hdr_combine_cpu.h"

#include <QtTest/QtTest>

#include <cmath>
#include <random>

namespace {

BracketParameters smallBracket(int count, int objects)
{
    BracketParameters p = BracketParameters::sized(360, 240, count, 7);
    p.maxShake = 3;
    p.movingObjects = objects;
    return p;
}

QImage deghosted(const QList<QImage>& exposures, KorvoHDRMergeReport& report, int reference = -1)
{
    KorvoHDRMergeOptions options(false, true);
    options.setDeghost(true);
    options.setReferenceExposure(reference);
    QImage result;
    QString error;
    if (!KorvoHDRMerge::merge(exposures, options, result, error, &report))
        qWarning() << "merge refused:" << error;
    return result;
}

// Pixels that differ between two images of one size, where `mask` is 0.
int changedOutside(const QImage& a, const QImage& b, const QImage& mask)
{
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (mask.constScanLine(y)[x] == 0 && a.pixel(x, y) != b.pixel(x, y))
                ++changed;
    return changed;
}

// A still scene of grey blocks rendered at three exposures (gains 1/4, 1, 4
// through a gamma 2.2 curve, so the brightest clips most of it) with a dark
// square crossing it; exposure k shows the square at x = 30 + 40 k.
QList<QImage> squareBracket()
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> level(0.08, 0.9);
    QVector<double> blocks(40 * 30);
    for (double& b : blocks)
        b = level(random);
    const double gains[3] = {0.25, 1.0, 4.0};
    QList<QImage> exposures;
    for (int k = 0; k < 3; ++k) {
        QImage image(160, 120, QImage::Format_RGB32);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const bool square = x >= 30 + 40 * k && x < 60 + 40 * k && y >= 45 && y < 75;
                const double radiance = square ? 0.04 : blocks[(y / 4) * 40 + x / 4];
                const int v = int(std::lround(255.0 * std::min(1.0, std::pow(radiance * gains[k], 1 / 2.2))));
                image.setPixel(x, y, qRgb(v, v, v));
            }
        exposures.append(image);
    }
    return exposures;
}

// Three 64 x 4 exposures of a grey ramp at gains 1, 2 and 4.
QList<QImage> greyRampsAtGains()
{
    QList<QImage> images;
    for (int k = 0; k < 3; ++k) {
        QImage image(64, 4, QImage::Format_RGB32);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 64; ++x) {
                const int v = std::min(255, x * 2 * (1 << k));
                image.setPixel(x, y, qRgb(v, v, v));
            }
        images.append(image);
    }
    return images;
}

// The ramps' exposures as they lie (unmoved), their tone predictions learned
// from every cell but the tested pixel's (x 0, y 0), and that pixel's rows.
struct RampReadings
{
    explicit RampReadings(const QList<QImage>& images)
        : views(viewsOf(images)), still(stillButOrigin()), predictions(views, still, 1, 64, 4)
    {
        for (const ExposureView& view : views)
            rows.push_back(view.row(0));
    }

    static std::vector<ExposureView> viewsOf(const QList<QImage>& images)
    {
        std::vector<ExposureView> views;
        for (const QImage& image : images)
            views.emplace_back(&image, QPoint(), false);
        return views;
    }

    static ByteGrid stillButOrigin()
    {
        ByteGrid still(64, 4, 1);
        still.at(0, 0) = 0;
        return still;
    }

    std::vector<ExposureView> views;
    ByteGrid still;
    PixelPredictions predictions;
    std::vector<CoveredRow> rows;
};

// A thing exposure k shows over cells x in [10, 10 + width), y in [6, 18)
// of a 40 x 24 grid: seeded and found there, k apart from the first
// exposure.
struct SeededThing
{
    MotionSeeds seeds;
    ByteGrid found;
    std::uint16_t apartOfK;
};

SeededThing seededThing(int k, int width)
{
    SeededThing t;
    t.seeds.exposure = ByteGrid(40, 24);
    t.seeds.apart = CellGrid<std::uint16_t>(40, 24, 0);
    t.found = ByteGrid(40, 24);
    t.apartOfK = std::uint16_t((1u << k) | 1u);
    for (int y = 6; y < 18; ++y)
        for (int x = 10; x < 10 + width; ++x) {
            t.seeds.exposure.at(x, y) = std::uint8_t(k + 1);
            t.seeds.apart.at(x, y) = t.apartOfK;
            t.found.at(x, y) = 1;
        }
    return t;
}

} // namespace

class TestDeghost : public QObject
{
    Q_OBJECT
private slots:
    void stillBracketKeepsThePlainMerge_data();
    void stillBracketKeepsThePlainMerge();
    void movingThingsAppearOnce_data();
    void movingThingsAppearOnce();
    void longBracketIsTreated();
    void deepResultIsTreatedAlike_data();
    void deepResultIsTreatedAlike();
    void darkNoisyFrameMakesNoRegion();
    void referenceChoice_data();
    void referenceChoice();
    void invalidReferenceIsRefused();
    void featherLeavesNoStep_data();
    void featherLeavesNoStep();
    void fillReplacesOnlyDisagreeingReadings_data();
    void fillReplacesOnlyDisagreeingReadings();
    void clippedFillTakesColourFromConsistentExposure_data();
    void clippedFillTakesColourFromConsistentExposure();
    void fillShowsNoStepWherePlansChange();
    void fillKeepsThePlacesColour_data();
    void fillKeepsThePlacesColour();
    void thingGrowsAcrossACellThatReadsAlike_data();
    void thingGrowsAcrossACellThatReadsAlike();
    void thingLosesItsPairsACellPastAThickEdge_data();
    void thingLosesItsPairsACellPastAThickEdge();
    void mendedFillReadsDarkChannelsFromBrighter_data();
    void mendedFillReadsDarkChannelsFromBrighter();
    void mendedFillLeansOnTheShoulder_data();
    void mendedFillLeansOnTheShoulder();
    void fillCoresADimChannelBesideABrightOne_data();
    void fillCoresADimChannelBesideABrightOne();
    void transformsPlaceLikeOffsets();
    void fusionIsGuidedByTheRegions();
    void fusedPictureIsFusedAgainInItsRegions();
    void placementIsKeptWhereNothingIsLeftToCompare_data();
    void placementIsKeptWhereNothingIsLeftToCompare();
};

void TestDeghost::stillBracketKeepsThePlainMerge_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("3 exposures") << 3;
    QTest::newRow("5 exposures") << 5;
    QTest::newRow("9 exposures") << 9;
}

void TestDeghost::stillBracketKeepsThePlainMerge()
{
    QFETCH(int, count);
    const SyntheticBracket bracket = generateBracket(smallBracket(count, 0));
    KorvoHDRMergeReport report;
    const QImage result = deghosted(bracket.exposures, report);
    QCOMPARE(report.ghostRegions(), 0);
    QCOMPARE(report.ghostFraction(), 0.0);
    QCOMPARE(report.motionMask().size(), result.size());
    QCOMPARE(result, plainMerge(bracket.exposures, true));
}

void TestDeghost::movingThingsAppearOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("3 exposures") << 3;
    QTest::newRow("5 exposures") << 5;
    QTest::newRow("7 exposures") << 7;
}

void TestDeghost::movingThingsAppearOnce()
{
    QFETCH(int, count);
    const BracketParameters parameters = smallBracket(count, 3);
    const SyntheticBracket bracket = generateBracket(parameters);
    KorvoHDRMergeReport plainReport;
    QImage plain;
    QString error;
    QVERIFY(KorvoHDRMerge::merge(bracket.exposures, KorvoHDRMergeOptions(false, true), plain, error, &plainReport));
    KorvoHDRMergeReport report;
    const QImage result = deghosted(bracket.exposures, report);
    // Where the things pulled the translation search off, it is run again
    // without them: the result is placed as the camera moved, and outside
    // the regions keeps the plain merge of that placement.
    if (report.offsets() != plainReport.offsets()) {
        qInfo() << "placed" << plainReport.offsets() << "with the things," << report.offsets() << "without";
        const QVector<QPoint> truth = bracket.expectedOffsets();
        QCOMPARE(report.offsets(), QList<QPoint>(truth.begin(), truth.end()));
        QList<QImage> words;
        for (const QImage& exposure : bracket.exposures)
            words.append(exposure.convertToFormat(QImage::Format_RGB32));
        const QList<QPoint> placed = plainReport.offsets();
        QImage again(plain.size(), QImage::Format_RGB32);
        combineExposuresCpu(words, QVector<QPoint>(placed.begin(), placed.end()), again);
        QCOMPARE(again, plain);
        combineExposuresCpu(words, truth, plain);
    }
    // The 16-bit merge places the bracket as the 8-bit one does.
    {
        KorvoHDRMergeOptions options(false, true);
        options.setDeghost(true);
        KorvoHDRMergeReport deep;
        QImage result16;
        QVERIFY(KorvoHDRMerge::merge16(bracket.exposures, options, result16, error, &deep));
        QCOMPARE(deep.offsets(), report.offsets());
    }

    // The bracket has real ghosts, even counting any one exposure's tone as
    // ghost-free.
    const double before = ghostRatio(plainMerge(bracket.exposures, true), parameters, bracket, true);
    const double after = ghostRatio(result, parameters, bracket, true);
    qInfo("%d exposures: ghost ratio of the plain merge %.3f, deghosted %.3f; %d regions, "
          "%.3f of the picture", count, before, after, report.ghostRegions(), report.ghostFraction());
    QVERIFY(before >= 0.2);
    QVERIFY(after <= 0.05);
    QVERIFY(report.ghostRegions() >= 1);
    QVERIFY(report.ghostFraction() > 0.0 && report.ghostFraction() < 0.5);
    QCOMPARE(changedOutside(result, plain, report.motionMask()), 0);
}

// A bracket with more pairs of exposures than the detection records
// agreements for is still treated, and nothing outside its regions changes.
void TestDeghost::longBracketIsTreated()
{
    BracketParameters parameters = BracketParameters::sized(240, 160, 12, 7);
    parameters.movingObjects = 2;
    const SyntheticBracket bracket = generateBracket(parameters);
    const QImage plain = plainMerge(bracket.exposures, true);
    KorvoHDRMergeReport report;
    const QImage result = deghosted(bracket.exposures, report);
    QVERIFY(!result.isNull());
    QVERIFY(report.ghostRegions() >= 1);
    QCOMPARE(changedOutside(result, plain, report.motionMask()), 0);
}

// A 16-bit merge is treated in the same regions as the 8-bit one, keeps its
// bits everywhere else, and its treated pixels rounded to 8 bits stay within
// one step of the 8-bit treatment.
void TestDeghost::deepResultIsTreatedAlike_data()
{
    QTest::addColumn<KorvoHDRMergeOptions::Method>("method");
    QTest::newRow("mean") << KorvoHDRMergeOptions::WeightedMean;
    QTest::newRow("fusion") << KorvoHDRMergeOptions::Fusion;
}

void TestDeghost::deepResultIsTreatedAlike()
{
    QFETCH(KorvoHDRMergeOptions::Method, method);
    const SyntheticBracket bracket = generateBracket(smallBracket(3, 3));
    KorvoHDRMergeOptions options(false, true);
    options.setMethod(method);
    options.setDeghost(true);
    KorvoHDRMergeReport shallowReport;
    QImage shallow;
    QString shallowError;
    QVERIFY2(KorvoHDRMerge::merge(bracket.exposures, options, shallow, shallowError, &shallowReport),
             qPrintable(shallowError));
    options.setDeghost(false);
    QImage plainDeep;
    QImage deep;
    QString error;
    QVERIFY(KorvoHDRMerge::merge16(bracket.exposures, options, plainDeep, error));
    options.setDeghost(true);
    KorvoHDRMergeReport report;
    QVERIFY2(KorvoHDRMerge::merge16(bracket.exposures, options, deep, error, &report), qPrintable(error));
    QCOMPARE(deep.format(), QImage::Format_RGBX64);
    QCOMPARE(report.ghostRegions(), shallowReport.ghostRegions());
    QVERIFY(report.ghostRegions() >= 1);
    const QImage mask = report.motionMask();
    int treated = 0;
    for (int y = 0; y < deep.height(); ++y) {
        const QRgba64* d = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
        const QRgba64* p = reinterpret_cast<const QRgba64*>(plainDeep.constScanLine(y));
        for (int x = 0; x < deep.width(); ++x) {
            if (mask.constScanLine(y)[x] == 0) {
                QCOMPARE(d[x], p[x]);
                continue;
            }
            ++treated;
            const QRgb s = shallow.pixel(x, y);
            const int shallowValues[3] = {qRed(s), qGreen(s), qBlue(s)};
            const int deepValues[3] = {d[x].red(), d[x].green(), d[x].blue()};
            for (int c = 0; c < 3; ++c)
                QVERIFY2(std::abs(deepValues[c] / 257.0 - shallowValues[c]) <= 1.5,
                         qPrintable(QString("(%1,%2) channel %3: %4 against %5").arg(x).arg(y).arg(c)
                                        .arg(deepValues[c]).arg(shallowValues[c])));
        }
    }
    QVERIFY(treated > 0);
}

void TestDeghost::darkNoisyFrameMakesNoRegion()
{
    SyntheticBracket bracket = generateBracket(smallBracket(3, 0));
    // Sensor noise of a short exposure pushed up: sigma of 3 levels on every channel.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 3.0);
    QImage& dark = bracket.exposures[0];
    for (int y = 0; y < dark.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(dark.scanLine(y));
        for (int x = 0; x < dark.width(); ++x) {
            auto noisy = [&](int v) { return qBound(0, int(std::lround(v + noise(random))), 255); };
            row[x] = qRgb(noisy(qRed(row[x])), noisy(qGreen(row[x])), noisy(qBlue(row[x])));
        }
    }
    KorvoHDRMergeReport report;
    const QImage result = deghosted(bracket.exposures, report);
    QCOMPARE(report.ghostRegions(), 0);
    QCOMPARE(result, plainMerge(bracket.exposures, true));
}

void TestDeghost::referenceChoice_data()
{
    QTest::addColumn<int>("reference");
    QTest::addColumn<int>("shown");
    QTest::newRow("median by default") << -1 << 1;
    QTest::newRow("a well-exposed reference is kept") << 0 << 0;
    // The brightest exposure clips the background around the square.
    QTest::newRow("a clipped reference gives way to the nearest well-exposed") << 2 << 1;
}

void TestDeghost::referenceChoice()
{
    QFETCH(int, reference);
    QFETCH(int, shown);
    const QList<QImage> exposures = squareBracket();
    KorvoHDRMergeOptions options;
    options.setDeghost(true);
    options.setReferenceExposure(reference);
    QImage result;
    QString error;
    KorvoHDRMergeReport report;
    QVERIFY(KorvoHDRMerge::merge(exposures, options, result, error, &report));
    QCOMPARE(report.ghostRegions(), 1);
    // The square is dark where the shown exposure has it, and nowhere else.
    const int atShown = qGray(result.pixel(45 + 40 * shown, 60));
    for (int k = 0; k < 3; ++k) {
        const int grey = qGray(result.pixel(45 + 40 * k, 60));
        QVERIFY2(k == shown || grey > atShown + 40,
                 qPrintable(QStringLiteral("place %1: grey %2, shown place %3").arg(k).arg(grey).arg(atShown)));
    }
}

void TestDeghost::invalidReferenceIsRefused()
{
    const QList<QImage> exposures = squareBracket();
    KorvoHDRMergeOptions options;
    options.setDeghost(true);
    options.setReferenceExposure(3);
    QImage result;
    QString error = QStringLiteral("before: ");
    QVERIFY(!KorvoHDRMerge::merge(exposures, options, result, error));
    QCOMPARE(error, QStringLiteral("before: The reference exposure must be -1 (the median one) or 0 to 2."));
    QVERIFY(result.isNull());
    // Without ghost removal the reference is not read.
    options.setDeghost(false);
    QVERIFY(KorvoHDRMerge::merge(exposures, options, result, error));
}

void TestDeghost::featherLeavesNoStep_data()
{
    QTest::addColumn<int>("cellSize");
    QTest::newRow("cells of one pixel") << 1;
    QTest::newRow("cells of four pixels") << 4;
}

void TestDeghost::featherLeavesNoStep()
{
    // A white exposure blended into a black merge: the result is the alpha.
    QFETCH(int, cellSize);
    ByteGrid treated(40, 20);
    for (int y = 5; y < 15; ++y)
        for (int x = 15; x < 25; ++x)
            treated.at(x, y) = 1;
    const int feather = std::max(2, (6 + cellSize - 1) / cellSize);
    const FeatheredRegions regions = featherRegions(treated, feather);
    QCOMPARE(regions.count, 1);
    QImage white(40 * cellSize, 20 * cellSize, QImage::Format_RGB32);
    white.fill(0xFFFFFFFFu);
    QImage result(white.size(), QImage::Format_RGB32);
    result.fill(0xFF000000u);
    QImage mask(white.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    // Two white exposures, the second read as the first predicts it.
    const std::vector<ExposureView> views{ExposureView(&white, QPoint(), false),
                                          ExposureView(&white, QPoint(), false)};
    const PixelPredictions predictions(views, ByteGrid(40, 20, 1), cellSize, white.width(), white.height());
    const PairGrid none;
    const RegionFill fill(predictions, none, 2);
    blendRegions(regions, QVector<int>{0, 0}, views, fill, nullptr, cellSize, result, mask);

    const int y = 10 * cellSize;
    int ramp = 0;
    for (int x = 0; x + 1 < result.width(); ++x) {
        const int a = qRed(result.pixel(x, y));
        const int b = qRed(result.pixel(x + 1, y));
        QVERIFY2(std::abs(a - b) <= 64, qPrintable(QStringLiteral("step %1 -> %2 at x %3").arg(a).arg(b).arg(x)));
        if (a > 0 && a < 255)
            ++ramp;
    }
    QVERIFY(ramp >= 8); // two edges of at least four pixels each
    QCOMPARE(qRed(result.pixel(20 * cellSize, y)), 255);
    QCOMPARE(qRed(result.pixel(0, y)), 0);
}

void TestDeghost::fillReplacesOnlyDisagreeingReadings_data()
{
    QTest::addColumn<bool>("allAgree");
    QTest::addColumn<int>("shownValue");
    QTest::newRow("every exposure agrees: the merge itself") << true << 40;
    QTest::newRow("the third disagrees: it reads the shown one's prediction") << false << 40;
    QTest::newRow("the shown one is too dark: its agreeing neighbour predicts") << false << 10;
}

// Three exposures of one grey scene at gains 1, 2 and 4; the third shows
// something else (200) at the tested pixel. The fill is the merge's own
// arithmetic with the disagreeing reading replaced by what is predicted.
void TestDeghost::fillReplacesOnlyDisagreeingReadings()
{
    QFETCH(bool, allAgree);
    QFETCH(int, shownValue);
    QList<QImage> images = greyRampsAtGains();
    // The tested pixel (x 0, y 0): exposure 0 shows shownValue, exposure 1
    // twice that (as the scene), exposure 2 a thing of 200.
    images[0].setPixel(0, 0, qRgb(shownValue, shownValue, shownValue));
    images[1].setPixel(0, 0, qRgb(2 * shownValue, 2 * shownValue, 2 * shownValue));
    images[2].setPixel(0, 0, qRgb(200, 200, 200));
    const RampReadings ramps(images);
    const PixelPredictions& predictions = ramps.predictions;
    const std::vector<CoveredRow>& rows = ramps.rows;
    PairGrid agreeing(64, 4, 0);
    agreeing.at(0, 0) = std::uint64_t(1) << pairBit(0, 1, 3);
    if (allAgree)
        agreeing.at(0, 0) |= (std::uint64_t(1) << pairBit(0, 2, 3)) | (std::uint64_t(1) << pairBit(1, 2, 3));
    const RegionFill fill(predictions, agreeing, 3);
    int shown[3];
    QVERIFY(fill.at(0, 0, rows, 0, 0, shown));

    // What the merge makes of three readings.
    auto merged = [](const int (&v)[3]) {
        HdrPixelSums sums;
        for (int k = 0; k < 3; ++k)
            addWeightedPixel(v[k], v[k], v[k], hdrWeightTable(), sums);
        return hdrChannel(sums.c0, sums.weight);
    };
    const int source = shownValue < kDeghostDarkFloor ? 2 * shownValue : shownValue;
    const int gainOfSource = shownValue < kDeghostDarkFloor ? 2 : 1;
    const int predicted = predictions.predict(shownValue < kDeghostDarkFloor ? 1 : 0, 2, 1, source);
    QVERIFY(std::abs(predicted - source * 4 / gainOfSource) <= 2);
    const int expectedReadings[3] = {shownValue, 2 * shownValue, allAgree ? 200 : predicted};
    QCOMPARE(shown[1], merged(expectedReadings));
}

void TestDeghost::clippedFillTakesColourFromConsistentExposure_data()
{
    QTest::addColumn<QRgb>("darker");
    QTest::addColumn<bool>("coloured");
    QTest::newRow("an orange thing the darker exposures read whole") << qRgb(100, 60, 20) << true;
    QTest::newRow("the darker exposures read a dim background") << qRgb(20, 20, 20) << false;
}

// Three exposures of a grey scene at gains 1, 2 and 4; at the tested pixel
// the brightest, which the region shows, clips in every channel and neither
// other agrees with it. Where the darker ones read something that would clip
// the brightest too, that is the thing it shows, and its colour fills the
// place (the grey curves at the clip would make it grey); where they read
// something dimmer, they see what the thing covers, and the shown white stays.
void TestDeghost::clippedFillTakesColourFromConsistentExposure()
{
    QFETCH(QRgb, darker);
    QFETCH(bool, coloured);
    QList<QImage> images = greyRampsAtGains();
    images[0].setPixel(0, 0, darker);
    images[1].setPixel(0, 0, qRgb(std::min(255, 2 * qRed(darker)), std::min(255, 2 * qGreen(darker)),
                                  std::min(255, 2 * qBlue(darker))));
    images[2].setPixel(0, 0, qRgb(255, 255, 255));
    const RampReadings ramps(images);
    const PixelPredictions& predictions = ramps.predictions;
    const std::vector<CoveredRow>& rows = ramps.rows;
    PairGrid agreeing(64, 4, 0);
    agreeing.at(0, 0) = std::uint64_t(1) << pairBit(0, 1, 3);
    const RegionFill fill(predictions, agreeing, 3);
    int shown[3];
    QVERIFY(fill.at(0, 0, rows, 0, 2, shown));
    const QString value = QStringLiteral("(%1, %2, %3)").arg(shown[0]).arg(shown[1]).arg(shown[2]);
    if (coloured) {
        // Orange: the darker exposures' readings, not a grey.
        QVERIFY2(shown[0] - shown[1] >= 40 && shown[1] - shown[2] >= 40, qPrintable(value));
    } else {
        QVERIFY2(std::abs(shown[0] - shown[2]) <= 8 && shown[1] >= 128, qPrintable(value));
    }
}

void TestDeghost::mendedFillReadsDarkChannelsFromBrighter_data()
{
    QTest::addColumn<QRgb>("neighbour");
    QTest::addColumn<bool>("mending");
    QTest::addColumn<int>("green");
    QTest::addColumn<QRgb>("brightest");
    const QRgb glare = qRgb(250, 248, 246);
    // The darkest's green of 10 predicts 40 in the brightest; the middle
    // exposure's 90, 180.
    QTest::newRow("mended, the brighter reads the same edge paler") << qRgb(120, 90, 80) << true << 180 << glare;
    QTest::newRow("mended, the brighter reads something else") << qRgb(200, 90, 80) << true << 40 << glare;
    QTest::newRow("mended, the brighter reads a grey") << qRgb(200, 200, 196) << true << 40 << glare;
    QTest::newRow("the mean's fill, the brighter reads the same edge paler") << qRgb(120, 90, 80) << false << 180 << glare;
    QTest::newRow("the mean's fill, the brighter reads something else") << qRgb(200, 90, 80) << false << 40 << glare;
    QTest::newRow("the mean's fill, the brighter reads the dark channel alike") << qRgb(120, 22, 8) << false << 40 << glare;
    // The middle one reads the edge grey and darker in red than the darkest
    // predicts (50 against 120): no brighter thing, the brightest's glare
    // bounded by it, (240, 40, 16) lifted to (240, 199, 194).
    QTest::newRow("the mean's fill, the brighter reads the edge grey, no brighter") << qRgb(50, 50, 48) << false << 199 << glare;
    QTest::newRow("the mean's fill, the brighter reads a brighter grey") << qRgb(200, 200, 196) << false << 40 << glare;
    // The middle one reads that grey where the brightest, short of glare,
    // reads the edge as saturated as the darkest does: the grey is a thing
    // that moved, not light spread over the edge, and bounds nothing (the
    // middle's prediction stays (120, 20, 8)).
    QTest::newRow("the mean's fill, the brighter reads the edge grey, the brightest saturated")
        << qRgb(50, 50, 48) << false << 40 << qRgb(240, 44, 16);
}

// Three exposures of a grey scene at gains 1, 2 and 4; at the tested pixel
// the region shows the darkest, which reads a dark red edge (60, 10, 4), the
// middle one reads `neighbour`, the brightest `brightest` (mostly glare), and
// no exposure agrees with another. A channel read near black is known to a few levels;
// predicted from it, the edge is a saturated colour in every brighter
// exposure, which a fusion of the mended bracket draws as a line. Where the
// middle exposure reads the edge's red as the darkest does, its reading of
// the dark channels predicts them instead; where it does not, what is
// predicted for it is at most a little more saturated than its own reading,
// and the glare of the brightest, pale because it clips, bounds nothing.
// The mean's fill takes the middle exposure's reading too (predicted, the
// edge came out a dark red rim along realme-sunset-handheld's rooftops),
// but only where it misses what the dark reading predicts for it by more
// than that reading is known to. Where it does not see the same thing, it
// bounds the saturation only where it reads the edge's red no brighter than
// the darkest predicts (the light of bright water around a thin dark pier,
// spread over it: the pier came out a red-orange band), lifting the
// stretched channels; a brighter reading is the background of a thing that
// moved, and the prediction stands. So is a pale reading beneath a brighter
// exposure's saturated one (spread light pales the longer exposures, not the
// shorter ones).
void TestDeghost::mendedFillReadsDarkChannelsFromBrighter()
{
    QFETCH(QRgb, neighbour);
    QFETCH(bool, mending);
    QFETCH(int, green);
    QFETCH(QRgb, brightest);
    QList<QImage> images = greyRampsAtGains();
    images[0].setPixel(0, 0, qRgb(60, 10, 4));
    images[1].setPixel(0, 0, neighbour);
    images[2].setPixel(0, 0, brightest);
    const RampReadings ramps(images);
    const PixelPredictions& predictions = ramps.predictions;
    const std::vector<CoveredRow>& rows = ramps.rows;
    QCOMPARE(int(predictions.predict(0, 2, 1, 10)), 40);
    const PairGrid none(64, 4, 0);
    RegionFill fill(predictions, none, 3);
    fill.setBrighterReadsDark(mending);
    int shown[3];
    std::uint32_t predicted = 0;
    QRgb words[3] = {};
    QVERIFY(fill.at(0, 0, rows, fill.plan(0, 0), shown, &predicted, words));
    QCOMPARE(predicted, 6u);
    QCOMPARE(qRed(words[2]), 240);
    QCOMPARE(qGreen(words[2]), green);
    auto saturation = [](QRgb word) {
        const int high = std::max({qRed(word), qGreen(word), qBlue(word)});
        return float(high - std::min({qRed(word), qGreen(word), qBlue(word)})) / float(high);
    };
    const QString middle = QStringLiteral("(%1, %2, %3)").arg(qRed(words[1])).arg(qGreen(words[1])).arg(qBlue(words[1]));
    if (!mending && green == 40)
        QVERIFY2(saturation(words[1]) > 0.8f, qPrintable(middle));
    else if (green == 40)
        QVERIFY2(saturation(words[1]) <= saturation(neighbour) + 0.26f, qPrintable(middle));
    else if (!mending && qRed(neighbour) < 60) {
        // Lifted, not dimmed: the red the darkest reads well stays.
        QCOMPARE(qRed(words[1]), 120);
        QVERIFY2(saturation(words[1]) <= saturation(neighbour) + 0.16f, qPrintable(middle));
    }
}

void TestDeghost::mendedFillLeansOnTheShoulder_data()
{
    QTest::addColumn<QRgb>("darkest");
    QTest::addColumn<bool>("mending");
    QTest::addColumn<int>("lowestRed");
    QTest::addColumn<int>("highestRed");
    // The brightest's red of 232 predicts 58 in the darkest.
    QTest::newRow("mended, the darker read a saturated orange") << qRgb(100, 50, 30) << true << 75 << 95;
    QTest::newRow("mended, the darker read a dim background") << qRgb(30, 30, 30) << true << 57 << 59;
    QTest::newRow("the mean's fill, the darker read a saturated orange") << qRgb(100, 50, 30) << false << 72 << 90;
    QTest::newRow("the mean's fill, the darker read a dim background") << qRgb(30, 30, 30) << false << 57 << 59;
}

// Three exposures of a grey scene at gains 1, 2 and 4; at the tested pixel
// the region shows the brightest, which reads a glint's red on the shoulder
// (232), short of the clip, and no exposure agrees with another. The curves
// learnt over the scene predict a dull red for the darker ones there, where
// they read the glint saturated; the readings around that the shown one
// clips keep theirs, so the darker exposures' red jumps from pixel to pixel
// in a fused glint, which shows as cyan specks. The exposures consistent
// with the bright reading already move towards their own below the clip (a
// mended bracket's from 200, the mean's from 210, so the mean's less far);
// one that reads something dimmer stays predicted.
void TestDeghost::mendedFillLeansOnTheShoulder()
{
    QFETCH(QRgb, darkest);
    QFETCH(bool, mending);
    QFETCH(int, lowestRed);
    QFETCH(int, highestRed);
    QList<QImage> images = greyRampsAtGains();
    images[0].setPixel(0, 0, darkest);
    images[1].setPixel(0, 0, qRgb(2 * qRed(darkest), 2 * qGreen(darkest), 2 * qBlue(darkest)));
    images[2].setPixel(0, 0, qRgb(232, 200, 120));
    const std::vector<ExposureView> views = RampReadings::viewsOf(images);
    const PixelPredictions predictions(views, RampReadings::stillButOrigin(), 1, 64, 4);
    QCOMPARE(int(predictions.predict(2, 0, 0, 232)), 58);
    const PairGrid none(64, 4, 0);
    RegionFill fill(predictions, none, 3);
    fill.setBrighterReadsDark(mending);
    fill.setShoulderLeans(mending);
    std::vector<CoveredRow> rows;
    for (const ExposureView& view : views)
        rows.push_back(view.row(0));
    int shown[3];
    std::uint32_t predicted = 0;
    QRgb words[3] = {};
    QVERIFY(fill.at(0, 0, rows, fill.plan(0, 2), shown, &predicted, words));
    QCOMPARE(predicted, 3u);
    QVERIFY2(qRed(words[0]) >= lowestRed && qRed(words[0]) <= highestRed, qPrintable(QString::number(qRed(words[0]))));
}

void TestDeghost::fillCoresADimChannelBesideABrightOne_data()
{
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<bool>("mending");
    QTest::addColumn<bool>("cored");
    QTest::newRow("bright orange, the mean") << 200 << 120 << false << true;
    QTest::newRow("bright orange, mended") << 200 << 120 << true << false;
    QTest::newRow("a dark edge, two channels dim") << 200 << 20 << false << false;
    QTest::newRow("a dull colour") << 100 << 60 << false << false;
}

// Three exposures of a grey scene at gains 1, 2 and 4; along seven pixels of
// the first row the darkest, which the region shows, reads (red, green, b),
// its blue 30 but 24 at the tested pixel (x 3), and the two brighter ones
// glare. Blue read so near black is known no better than its neighbours'
// mean (29 here), and where the curves are steep its noise, predicted into
// the brighter exposures, came out as specks on realme-sunset-handheld's
// water; the mean's fill predicts from that mean where a bright channel
// stands beside the dim one, and from the reading itself elsewhere.
void TestDeghost::fillCoresADimChannelBesideABrightOne()
{
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(bool, mending);
    QFETCH(bool, cored);
    QList<QImage> images = greyRampsAtGains();
    ByteGrid still(64, 4, 1);
    for (int x = 0; x < 7; ++x) {
        images[0].setPixel(x, 0, qRgb(red, green, x == 3 ? 24 : 30));
        images[1].setPixel(x, 0, qRgb(250, 250, 250));
        images[2].setPixel(x, 0, qRgb(255, 255, 255));
        still.at(x, 0) = 0;
    }
    const std::vector<ExposureView> views = RampReadings::viewsOf(images);
    const PixelPredictions predictions(views, still, 1, 64, 4);
    QVERIFY(predictions.predict(0, 2, 2, 29) > predictions.predict(0, 2, 2, 24) + 10);
    const PairGrid none(64, 4, 0);
    RegionFill fill(predictions, none, 3);
    fill.setBrighterReadsDark(mending);
    std::vector<CoveredRow> rows;
    for (const ExposureView& view : views)
        rows.push_back(view.row(0));
    int shown[3];
    std::uint32_t predicted = 0;
    QRgb words[3] = {};
    QVERIFY(fill.at(3, 0, rows, fill.plan(3, 0), shown, &predicted, words));
    QCOMPARE(predicted, 6u);
    QCOMPARE(qBlue(words[2]), int(predictions.predict(0, 2, 2, cored ? 29 : 24)));
}

namespace {

// The fill fixtures: the top `rows` rows still (they teach the curves), one
// region whose cells the test sets.
ByteGrid stillTopRows(int size, int rows)
{
    ByteGrid still(size, size, 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < size; ++x)
            still.at(x, y) = 1;
    return still;
}

FeatheredRegions oneEmptyRegion(int cells)
{
    FeatheredRegions regions;
    regions.alpha = AlphaGrid(cells, cells, 0.0f);
    regions.label = LabelGrid(cells, cells, 0);
    regions.count = 1;
    return regions;
}

std::uint64_t everyPairOfThree()
{
    return (std::uint64_t(1) << pairBit(0, 1, 3)) | (std::uint64_t(1) << pairBit(0, 2, 3))
           | (std::uint64_t(1) << pairBit(1, 2, 3));
}

} // namespace

// A flat wall that the brightest of three exposures (gains 1, 2, 4) reads
// twelve levels above what the scene-wide curves predict (a phone's local
// tone mapping). Inside a region showing the darkest, the brightest agrees
// in the left half of the cells and not in the right: kept there, predicted
// here. The fill must not step where the plan changes.
void TestDeghost::fillShowsNoStepWherePlansChange()
{
    const int size = 64;
    const int cellSize = 4;
    const int cells = size / cellSize;
    QList<QImage> images;
    for (int k = 0; k < 3; ++k) {
        QImage image(size, size, QImage::Format_RGB32);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // A ramp on top teaches the curves; the wall below.
                const int scene = y < 16 ? x * 2 : 30;
                const int v = std::min(255, scene * (1 << k) + (k == 2 && y >= 16 ? 12 : 0));
                image.setPixel(x, y, qRgb(v, v, v));
            }
        images.append(image);
    }
    const std::vector<ExposureView> views = RampReadings::viewsOf(images);
    const PixelPredictions predictions(views, stillTopRows(size, 16), 1, size, size);
    QVERIFY(std::abs(predictions.predict(0, 2, 0, 30) - 120) <= 2);
    FeatheredRegions regions = oneEmptyRegion(cells);
    PairGrid agreeing(cells, cells, everyPairOfThree());
    for (int cy = 8; cy < cells; ++cy)
        for (int cx = 0; cx < cells; ++cx) {
            regions.alpha.at(cx, cy) = 1.0f;
            regions.label.at(cx, cy) = 1;
            if (cx >= cells / 2)
                agreeing.at(cx, cy) = std::uint64_t(1) << pairBit(0, 1, 3);
        }
    const QVector<int> shownExposure = {0, 0};
    RegionFill fill(predictions, agreeing, 3);
    const PredictionOffsets offsets(regions, shownExposure, views, predictions, fill, cellSize, size, size);
    // Along a row of the region, the largest change between neighbours.
    auto largestStep = [&]() {
        const int y = 48;
        std::vector<CoveredRow> rows;
        for (const ExposureView& view : views)
            rows.push_back(view.row(y));
        int largest = 0;
        int previous = -1;
        for (int x = 0; x < size; ++x) {
            int shown[3];
            const size_t cell = size_t(y / cellSize) * size_t(cells) + size_t(x / cellSize);
            if (!fill.at(x, y, rows, cell, 0, shown))
                return -1;
            if (previous >= 0)
                largest = std::max(largest, std::abs(shown[0] - previous));
            previous = shown[0];
        }
        return largest;
    };
    const int withoutOffsets = largestStep();
    fill.setOffsets(&offsets);
    const int withOffsets = largestStep();
    qInfo("step where the brightest turns from kept to predicted: %d levels, %d with the local offsets",
          withoutOffsets, withOffsets);
    QVERIFY(withoutOffsets >= 3); // the fixture shows the step
    QVERIFY(withOffsets <= 1);
}

void TestDeghost::fillKeepsThePlacesColour_data()
{
    QTest::addColumn<int>("held");      // the channel the brighter exposures hold down, -1: none
    QTest::addColumn<bool>("missedThing"); // a few ring cells read another thing
    QTest::newRow("grass: the brighter exposures hold its blue down") << 2 << false;
    QTest::newRow("a saturated blue: they hold its red down") << 0 << false;
    QTest::newRow("a thing the detection missed on one side of the ring") << -1 << true;
}

// Three exposures at gains 1, 2 and 4: a grey ramp on top teaches the
// curves; below lies a saturated place whose `held` channel the brighter
// exposures read hardly brighter (as a camera renders swaying grass: its
// blue stays put while the greys' doubles). A region in the middle of the
// place shows the darkest exposure and predicts the others. The place's
// own tone, read on the ring all around, must carry into the region: the
// fill is what the merge of the place's true readings gives, not the greyer
// colour the grey curves predict. Where instead only one side of the ring
// reads far off (something the detection missed), that is no tone of the
// place and the curves stand.
void TestDeghost::fillKeepsThePlacesColour()
{
    QFETCH(int, held);
    QFETCH(bool, missedThing);
    const int size = 64;
    const int cellSize = 4;
    const int cells = size / cellSize;
    const int place[3] = {held == 0 ? 24 : 30, 40, held == 2 ? 24 : 30};
    // What exposure k reads of the place in channel c.
    auto reading = [&](int k, int c) {
        return c == held ? place[c] + 3 * k : place[c] * (1 << k);
    };
    QList<QImage> images;
    for (int k = 0; k < 3; ++k) {
        QImage image(size, size, QImage::Format_RGB32);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                if (y < 16) {
                    const int v = std::min(255, x * 2 * (1 << k));
                    image.setPixel(x, y, qRgb(v, v, v));
                } else if (missedThing && x >= 12 && x < 24 && k > 0) {
                    image.setPixel(x, y, qRgb(reading(k, 0), reading(k, 1), 100 + 60 * k));
                } else {
                    image.setPixel(x, y, qRgb(reading(k, 0), reading(k, 1), reading(k, 2)));
                }
            }
        images.append(image);
    }
    const std::vector<ExposureView> views = RampReadings::viewsOf(images);
    const PixelPredictions predictions(views, stillTopRows(size, 16), 1, size, size);
    FeatheredRegions regions = oneEmptyRegion(cells);
    PairGrid agreeing(cells, cells, everyPairOfThree());
    for (int cy = 8; cy < 12; ++cy)
        for (int cx = 6; cx < 10; ++cx) {
            regions.alpha.at(cx, cy) = 1.0f;
            regions.label.at(cx, cy) = 1;
            agreeing.at(cx, cy) = 0;
        }
    const QVector<int> shownExposure = {0, 0};
    RegionFill fill(predictions, agreeing, 3);
    const PredictionOffsets offsets(regions, shownExposure, views, predictions, fill, cellSize, size, size);
    fill.setOffsets(&offsets);
    const int x = 32;
    const int y = 40;
    std::vector<CoveredRow> rows;
    for (const ExposureView& view : views)
        rows.push_back(view.row(y));
    int filled[3];
    QVERIFY(fill.at(x, y, rows, size_t(y / cellSize) * size_t(cells) + size_t(x / cellSize), 0, filled));
    HdrPixelSums sums;
    for (int k = 0; k < 3; ++k)
        addWeightedPixel(reading(k, 0), reading(k, 1), reading(k, 2), hdrWeightTable(), sums);
    const int truth[3] = {hdrChannel(sums.c0, sums.weight), hdrChannel(sums.c1, sums.weight),
                          hdrChannel(sums.c2, sums.weight)};
    const QString values = QStringLiteral("fill (%1, %2, %3), the place merged (%4, %5, %6)")
                               .arg(filled[0]).arg(filled[1]).arg(filled[2])
                               .arg(truth[0]).arg(truth[1]).arg(truth[2]);
    for (int c = 0; c < 3; ++c)
        QVERIFY2(std::abs(filled[c] - truth[c]) <= 2, qPrintable(values));
}

void TestDeghost::thingGrowsAcrossACellThatReadsAlike_data()
{
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("joins");
    QTest::newRow("the strip touches the thing") << 0 << true;
    QTest::newRow("one cell between reads alike") << 1 << true;
    QTest::newRow("two cells between: another thing or an edge") << 2 << false;
}

// A thing that the third of three exposures shows, found over a block of
// cells; past its side lies a strip two cells wide where that exposure
// still disagrees (the opening keeps such a strip from the growth),
// `gap` cells away. A cell where the thing's grey happened to match the
// background's does not keep the strip off the thing; a wider gap does.
void TestDeghost::thingGrowsAcrossACellThatReadsAlike()
{
    QFETCH(int, gap);
    QFETCH(bool, joins);
    const int n = 3;
    const int k = 2;
    SeededThing thing = seededThing(k, 10);
    for (int y = 6; y < 18; ++y)
        for (int x = 20 + gap; x < 22 + gap; ++x)
            thing.seeds.apart.at(x, y) = thing.apartOfK;
    PairGrid agreeing(40, 24, ~std::uint64_t(0));
    const ByteGrid grown = growThings(thing.seeds, thing.found, n, agreeing);
    QVERIFY(grown.at(15, 12));
    QCOMPARE(bool(grown.at(20 + gap, 12)), joins);
    // The cell between joins with the strip: left out, it would part the
    // strip from the thing, and the cleaning would drop the strip as a speck.
    for (int x = 20; x < 20 + gap; ++x)
        QCOMPARE(bool(grown.at(x, 12)), joins);
    // Over the grown thing its exposure agrees with no other.
    QCOMPARE(agreeing.at(15, 12) >> pairBit(0, k, n) & 1u, std::uint64_t(0));
}

void TestDeghost::thingLosesItsPairsACellPastAThickEdge_data()
{
    QTest::addColumn<int>("thickness");
    QTest::addColumn<bool>("widened");
    QTest::newRow("a patch twelve cells wide") << 12 << true;
    QTest::newRow("five cells wide") << 5 << true;
    QTest::newRow("a strip four cells wide") << 4 << false;
    QTest::newRow("a line two cells wide") << 2 << false;
}

// The cleaning adds a margin round a region that reaches past the thing;
// where the thing's exposure passes as alike there (its grey matched the
// background's), the fill would keep its reading, ghost and all. Past a
// thing at least five cells thick that exposure loses its pairs over one
// more cell; beside a thinner one (a glint, a tuft of grass) it does not,
// and no farther than that cell in any case.
void TestDeghost::thingLosesItsPairsACellPastAThickEdge()
{
    QFETCH(int, thickness);
    QFETCH(bool, widened);
    const int n = 3;
    const int k = 2;
    const SeededThing thing = seededThing(k, thickness);
    PairGrid agreeing(40, 24, ~std::uint64_t(0));
    growThings(thing.seeds, thing.found, n, agreeing);
    auto agrees = [&](int x, int y) { return (agreeing.at(x, y) >> pairBit(0, k, n) & 1u) != 0; };
    QVERIFY(!agrees(10, 12));
    QCOMPARE(agrees(9, 12), !widened);
    QCOMPARE(agrees(10 + thickness, 12), !widened);
    QVERIFY(agrees(8, 12));
    QVERIFY(agrees(11 + thickness, 12));
    // The other pair keeps agreeing: only the thing's exposure is apart.
    QVERIFY(agreeing.at(9, 12) >> pairBit(0, 1, n) & 1u);
}

// Transforms that are whole-pixel translations place the exposures where
// the offsets do: the same regions, the same pixels.
void TestDeghost::transformsPlaceLikeOffsets()
{
    const SyntheticBracket bracket = generateBracket(smallBracket(3, 3));
    const QVector<QPoint> offsets = bracket.expectedOffsets();
    QList<const QImage*> seen;
    for (const QImage& exposure : bracket.exposures)
        seen.append(&exposure);
    const QImage plain = plainMerge(bracket.exposures, true);
    BracketPlacement byOffsets;
    byOffsets.offsets = offsets;
    BracketPlacement byTransforms = byOffsets;
    for (int k = 0; k < offsets.size(); ++k)
        byTransforms.transforms.append(QTransform::fromTranslate(-offsets[k].x(), -offsets[k].y()));
    QImage a = plain;
    QImage b = plain;
    DeghostOutcome first;
    DeghostOutcome second;
    QVERIFY(removeGhosts(seen, byOffsets, 1, a, &first));
    QVERIFY(removeGhosts(seen, byTransforms, 1, b, &second));
    QVERIFY(first.regions >= 1);
    QCOMPARE(second.regions, first.regions);
    QCOMPARE(second.regionExposures, first.regionExposures);
    QCOMPARE(b, a);
}

// With fusion, the regions become the map of which single exposure counts:
// the exposure each region shows inside it, every exposure elsewhere; a
// still bracket gives no map.
void TestDeghost::fusionIsGuidedByTheRegions()
{
    const SyntheticBracket bracket = generateBracket(smallBracket(3, 3));
    QList<const QImage*> seen;
    for (const QImage& exposure : bracket.exposures)
        seen.append(&exposure);
    BracketPlacement placement;
    placement.offsets = bracket.expectedOffsets();
    QImage exclusive;
    DeghostOutcome outcome;
    QVERIFY(findGhostGuide(seen, placement, 1, bracket.exposures[0].size(), exclusive, &outcome));
    QVERIFY(outcome.regions >= 1);
    QCOMPARE(exclusive.format(), QImage::Format_Grayscale8);
    int only = 0;
    for (int y = 0; y < exclusive.height(); ++y)
        for (int x = 0; x < exclusive.width(); ++x) {
            const int k = exclusive.constScanLine(y)[x];
            if (k == 255) {
                QVERIFY(outcome.motionMask.constScanLine(y)[x] < 255);
                continue;
            }
            QVERIFY(outcome.regionExposures.contains(k));
            QVERIFY(outcome.motionMask.constScanLine(y)[x] > 0);
            ++only;
        }
    QVERIFY(only > 0);

    const SyntheticBracket still = generateBracket(smallBracket(3, 0));
    QList<const QImage*> stillSeen;
    for (const QImage& exposure : still.exposures)
        stillSeen.append(&exposure);
    placement.offsets = still.expectedOffsets();
    QVERIFY(findGhostGuide(stillSeen, placement, 1, still.exposures[0].size(), exclusive, &outcome));
    QCOMPARE(outcome.regions, 0);
    QVERIFY(exclusive.isNull());

    // Through the public call: the fusion with ghost removal reports them.
    KorvoHDRMergeOptions options(false, true);
    options.setMethod(KorvoHDRMergeOptions::Fusion);
    options.setDeghost(true);
    QImage result;
    QString error;
    KorvoHDRMergeReport report;
    QVERIFY2(KorvoHDRMerge::merge(bracket.exposures, options, result, error, &report), qPrintable(error));
    QVERIFY(report.ghostRegions() >= 1);
}

// A fused picture is treated with the fusion's own weights: its regions are
// fused again from exposures that show each place alike, so the fusion's
// ghosts go (measured against fusions of the still brackets) and every pixel
// outside the regions keeps the plain fusion's bits.
void TestDeghost::fusedPictureIsFusedAgainInItsRegions()
{
    const BracketParameters parameters = smallBracket(3, 3);
    const SyntheticBracket bracket = generateBracket(parameters);
    KorvoHDRMergeOptions options(false, true);
    options.setMethod(KorvoHDRMergeOptions::Fusion);
    QImage plain;
    QString error;
    QVERIFY2(KorvoHDRMerge::merge(bracket.exposures, options, plain, error), qPrintable(error));
    options.setDeghost(true);
    QImage result;
    KorvoHDRMergeReport report;
    QVERIFY2(KorvoHDRMerge::merge(bracket.exposures, options, result, error, &report), qPrintable(error));
    QVERIFY(report.ghostRegions() >= 1);
    QCOMPARE(changedOutside(result, plain, report.motionMask()), 0);
    options.setDeghost(false);
    const GhostScene scene = generatedGhostScene(parameters, bracket);
    const double before = ghostRatio(plain, scene, options);
    const double after = ghostRatio(result, scene, options);
    qInfo("fusion's ghost ratio: plain %.3f, with ghost removal %.3f", before, after);
    QVERIFY(after <= before / 3);
}

void TestDeghost::placementIsKeptWhereNothingIsLeftToCompare_data()
{
    QTest::addColumn<QImage>("mask");
    const QSize size(96, 64);
    QImage everything(size, QImage::Format_Grayscale8);
    everything.fill(255);
    QImage nothing(size, QImage::Format_Grayscale8);
    nothing.fill(0);
    QImage smaller(size / 2, QImage::Format_Grayscale8);
    smaller.fill(255);
    QTest::newRow("no mask") << QImage();
    QTest::newRow("nothing moved") << nothing;
    QTest::newRow("everything moved") << everything;
    QTest::newRow("mask of another size") << smaller;
    QTest::newRow("mask not grey") << everything.convertToFormat(QImage::Format_RGB32);
}

// The second search only ever moves a pair it can compare better: with no
// moving region, all of the picture moving or a mask it cannot read, the
// placement comes back as it was given, however odd.
void TestDeghost::placementIsKeptWhereNothingIsLeftToCompare()
{
    QFETCH(QImage, mask);
    const SyntheticBracket bracket = generateBracket(smallBracket(3, 0));
    QList<QImage> words;
    QList<const QImage*> seen;
    for (const QImage& exposure : bracket.exposures)
        words.append(exposure.convertToFormat(QImage::Format_RGB32).scaled(96, 64));
    for (const QImage& word : words)
        seen.append(&word);
    const QVector<QPoint> given{QPoint(0, 0), QPoint(3, -2), QPoint(-40, 70)};
    QCOMPARE(offsetsAroundMotion(seen, given, mask), given);
    QCOMPARE(offsetsAroundMotion(seen, given.mid(0, 2), mask), given.mid(0, 2));
}

QTEST_GUILESS_MAIN(TestDeghost)
#include "tst_deghost.moc"
