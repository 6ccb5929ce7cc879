/*
 * Checks alignment that goes beyond whole-pixel offsets, and the resampling that follows it.
 * Synthetic brackets with a known rotation, scale and keystone are aligned, and the reported
 * transforms are measured against the generator's own over a grid of points. A camera-turn fit is
 * checked on simulated point matches. Featureless input must fall back to translation and still
 * merge as before. The row reader and the 8-bit and 16-bit resampled means are compared with their
 * arithmetic written out plainly, and transforms must survive a trip through JSON.
 */
#include "KorvoHDRMerge.h"
#include "cli/align_model_text.h"
#include "cli/bracket_generator.h"
#include "common/real_brackets.h"
#include "common/resampled_mean16.h"
#include "core/align/camera_rotation_fit.h"
#include "core/common/bracket_placement.h"
#include "core/common/warped_rows.h"
#include "core/merge/hdr_combine16_cpu.h"
#include "core/merge/hdr_combine_cpu.h"
#include "core/merge/resampled_combine.h"

#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>

#include <cmath>
#include <random>

namespace {

using Model = KorvoHDRMergeOptions::AlignModel;

// Runs offset estimation with the chosen model and returns only its success. The offsets and error
// it fills are dropped, and every result the tests read comes from the report.
bool alignWith(const QList<QImage>& exposures, Model model, KorvoHDRMergeReport& report)
{
    KorvoHDRMergeOptions options(false, true);
    options.setAlignModel(model);
    QList<QPoint> offsets;
    QString error;
    return KorvoHDRMerge::estimateOffsets(exposures, options, offsets, error, &report);
}

// The largest distance, over a grid across the picture, between where two
// transforms put a result point.
double largestDistance(const QTransform& a, const QTransform& b, const QSize& size)
{
    // Samples a 17 x 17 grid that includes all four corners. For 960 x 640 the columns step by 959
    // / 16, about 59.94 px, and rows step by 639 / 16.
    double worst = 0;
    for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 16; ++j) {
            // Because the product is taken before the division by 16.0, i = 16 lands exactly on
            // the last pixel, width - 1.
            const QPointF p((size.width() - 1) * i / 16.0, (size.height() - 1) * j / 16.0);
            const QPointF d = a.map(p) - b.map(p);
            worst = std::max(worst, std::hypot(d.x(), d.y()));
        }
    return worst;
}

// A bracket with nothing to align on: a flat grey with sensor noise, or a
// night scene black but for noise and a few lights too small to hold a tile.
QList<QImage> featureless(bool night)
{
    QList<QImage> exposures;
    // A fixed seed makes the noise, and so whether alignment finds anything, the same on every
    // run.
    std::mt19937 random(7);
    for (int k = 0; k < 3; ++k) {
        QImage image(480, 320, QImage::Format_RGB32);
        // Night frames get a sigma of 1 and day frames a sigma of 3, so neither gives tiles a
        // pattern to match.
        std::normal_distribution<double> noise(0.0, night ? 1.0 : 3.0);
        // The exposures brighten with k: levels 60, 110 and 160 by day, or 2, 4 and 6 by night.
        const int level = night ? 2 + 2 * k : 60 + 50 * k;
        for (int y = 0; y < image.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // int() truncates the noisy level and the clamp keeps it within 0..255. Near black
                // this piles night samples on 0.
                const int v = std::clamp(int(level + noise(random)), 0, 255);
                row[x] = qRgb(v, v, v);
            }
        }
        // Six single-pixel lights at x = 40, 110, ..., 390, on rows 100, 120 and 140 in turn. The
        // same lights appear in every exposure.
        if (night)
            for (int i = 0; i < 6; ++i)
                image.setPixel(40 + 70 * i, 100 + 20 * (i % 3), qRgb(255, 240, 200));
        exposures.append(image);
    }
    return exposures;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows its namesake runs once
// per row.
class TestTransformAlignment : public QObject
{
    Q_OBJECT
private slots:
    void knownTransformsRecovered_data();
    void knownTransformsRecovered();
    void realHandHeldFits();
    void cameraTurnRecovered_data();
    void cameraTurnRecovered();
    void bandOfTextureKeepsASimilarity();
    void featurelessFallsBack_data();
    void featurelessFallsBack();
    void translationTransformsAreTheOffsets();
    void defaultModelKeepsItsBits();
    void wholePixelResamplingIsTheIntegerMean_data();
    void wholePixelResamplingIsTheIntegerMean();
    void warpedWordsFollowTheirArithmetic_data();
    void warpedWordsFollowTheirArithmetic();
    void deepResamplingFollowsItsArithmetic_data();
    void deepResamplingFollowsItsArithmetic();
    void jsonTransformsRoundTrip();
};

void TestTransformAlignment::knownTransformsRecovered_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<double>("rotate");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("keystone");
    QTest::addColumn<double>("tolerance");
    // The model goes in as an int column. The rotation is in degrees, and the tolerance is the
    // largest grid distance allowed, in pixels.
    QTest::newRow("rotation") << int(KorvoHDRMergeOptions::Similarity) << 0.4 << 1.0 << 0.0 << 0.1;
    QTest::newRow("scale") << int(KorvoHDRMergeOptions::Similarity) << 0.0 << 0.998 << 0.0 << 0.1;
    QTest::newRow("rotation and scale, homography")
        << int(KorvoHDRMergeOptions::Homography) << -0.3 << 1.002 << 0.0 << 0.1;
    // Perspective is held less tightly by the tiles of a small picture.
    QTest::newRow("keystone") << int(KorvoHDRMergeOptions::Homography) << 0.0 << 1.0 << 0.006 << 0.2;
    QTest::newRow("all three") << int(KorvoHDRMergeOptions::Homography) << 0.25 << 0.999 << -0.004
                               << 0.2;
}

void TestTransformAlignment::knownTransformsRecovered()
{
    QFETCH(int, model);
    QFETCH(double, rotate);
    QFETCH(double, scale);
    QFETCH(double, keystone);
    QFETCH(double, tolerance);
    // A 960 x 640 bracket of three exposures. The generator records the exact transform it applied
    // to each exposure, for comparison below.
    BracketParameters parameters = BracketParameters::sized(960, 640, 3, 11);
    parameters.rotateDegrees = rotate;
    parameters.scale = scale;
    parameters.keystone = keystone;
    const SyntheticBracket bracket = generateBracket(parameters);
    KorvoHDRMergeReport report;
    QVERIFY(alignWith(bracket.exposures, Model(model), report));
    // The requested model must be kept, with no fallback reason, and there must be one transform
    // per exposure.
    QCOMPARE(int(report.alignModel()), model);
    QVERIFY(report.alignFallbackReason().isEmpty());
    QCOMPARE(report.transforms().size(), 3);
    // Only exposures 1 and 2 are compared with the generator's transforms.
    for (int k = 1; k < 3; ++k) {
        const double distance =
            largestDistance(report.transforms()[k], bracket.transforms[k], bracket.exposures[0].size());
        if (distance > tolerance)
            QFAIL(qPrintable(QStringLiteral("exposure %1 is off by %2 px").arg(k + 1).arg(distance)));
        // The offsets are the transforms' rounded translation parts.
        const QTransform t = report.transforms().at(k);
        // The translation is divided by m33 and the sign is flipped. For example, m31 = -3.6 with
        // m33 = 1 gives an x offset of 4.
        QCOMPARE(report.offsets()[k], QPoint(-qRound(t.m31() / t.m33()), -qRound(t.m32() / t.m33())));
    }
}

void TestTransformAlignment::realHandHeldFits()
{
    // A cut of a real hand-held set, large enough to show its roll.
    if (!realBracketSets().contains(QStringLiteral("temple-handheld")))
        QSKIP("the real brackets are not here");
    // Read at 1400 x 1000 from the named real set. The test is skipped above when that set is
    // absent.
    const QList<QImage> exposures = readRealBracket(QStringLiteral("temple-handheld"), QSize(1400, 1000));
    KorvoHDRMergeReport report;
    QVERIFY(alignWith(exposures, KorvoHDRMergeOptions::Homography, report));
    QCOMPARE(report.alignModel(), KorvoHDRMergeOptions::Homography);
    // Exposures 1 and 2 differ by a third of a degree of roll.
    const QTransform t = report.transforms().at(1);
    // For a rotation by θ at scale s, QTransform holds m11 = m22 = s cos θ and m12 = -m21 = s sin
    // θ. The ratio of these sums is therefore tan θ whatever the scale.
    const double degrees = std::atan2(t.m12() - t.m21(), t.m11() + t.m22()) * 180.0 / M_PI;
    // The absolute values let either sign of roll pass, within 0.05 degree of a third of a degree.
    QVERIFY2(std::abs(std::abs(degrees) - 0.33) < 0.05, qPrintable(QString::number(degrees)));
}

void TestTransformAlignment::cameraTurnRecovered_data()
{
    QTest::addColumn<bool>("focalKnown");
    QTest::newRow("focal length known") << true;
    QTest::newRow("focal length searched") << false;
}

void TestTransformAlignment::cameraTurnRecovered()
{
    // Matches of a camera (focal length 1400 px on a 2000 x 1500 picture, a
    // 28 mm lens) turned by a tenth of a degree of yaw, a twentieth of pitch
    // and a third of roll, and zoomed by 0.999: the keystone of the turn
    // comes back with it, from a similarity's first guess.
    QFETCH(bool, focalKnown);
    // The principal point is the centre of a 2000 x 1500 picture.
    const double focal = 1400, cx = 1000, cy = 750;
    const double yaw = 0.1 * M_PI / 180, pitch = 0.05 * M_PI / 180, roll = 0.33 * M_PI / 180;
    // R = Rz(roll) Ry(yaw) Rx(pitch) applied to rays (u, v, f).
    auto rotate = [&](double& x, double& y, double& z) {
        // Pitch turns the ray about the x axis.
        const double x1 = x, y1 = y * std::cos(pitch) - z * std::sin(pitch),
                     z1 = y * std::sin(pitch) + z * std::cos(pitch);
        // Yaw then turns it about the y axis.
        const double x2 = x1 * std::cos(yaw) + z1 * std::sin(yaw), y2 = y1,
                     z2 = -x1 * std::sin(yaw) + z1 * std::cos(yaw);
        // Roll comes last, about the optical z axis, matching the R written above.
        x = x2 * std::cos(roll) - y2 * std::sin(roll);
        y = x2 * std::sin(roll) + y2 * std::cos(roll);
        z = z2;
    };
    std::vector<PointMatch> matches;
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (int i = 0; i < 300; ++i) {
        // Raw generator output reduced modulo the picture size places 300 points across the whole
        // frame.
        const double px = double(random() % 2000), py = double(random() % 1500);
        // The ray from the principal point to the pixel, at depth focal.
        double x = px - cx, y = py - cy, z = focal;
        rotate(x, y, z);
        // Projects the turned ray back, zoomed by 0.999, and adds 0.05 px of noise to each
        // coordinate. The fifth field is 1.0 for every match.
        matches.push_back({px, py, cx + 0.999 * focal * x / z + noise(random),
                           cy + 0.999 * focal * y / z + noise(random), 1.0});
    }
    // The first guess holds the zoom but none of the turn.
    const PlaneMatrix start = {0.999, 0, 4, 0, 0.999, -2, 0, 0, 1};
    // Every match is marked 1 in the mask. When the focal length is searched, 0.0 is passed in its
    // place.
    const CameraRotation fit = fitCameraRotation(matches, std::vector<char>(matches.size(), 1), cx,
                                                 cy, focalKnown ? focal : 0.0, start);
    QVERIFY(fit.ok);
    // 2e-5 rad is about a thousandth of a degree.
    QVERIFY2(std::abs(fit.roll - roll) < 2e-5, qPrintable(QString::number(fit.roll)));
    QVERIFY(std::abs(fit.scale - 0.999) < 5e-5);
    double worst = 0;
    for (const PointMatch& m : matches) {
        double x = 0, y = 0;
        QVERIFY(mapPoint(fit.matrix, m.x, m.y, x, y));
        worst = std::max(worst, std::hypot(x - m.tx, y - m.ty));
    }
    // Every match must be reprojected within 0.3 px, against 0.05 px of added noise.
    QVERIFY2(worst < 0.3, qPrintable(QString::number(worst)));
    // Yaw and pitch are checked only when the focal length was given.
    if (focalKnown) {
        QVERIFY(std::abs(fit.yaw - yaw) < 2e-5);
        QVERIFY(std::abs(fit.pitch - pitch) < 2e-5);
    }
}

void TestTransformAlignment::bandOfTextureKeepsASimilarity()
{
    // Texture in a band across the picture only (a city under a bare sky,
    // above a black foreground): too little spread for a homography, enough
    // for the roll and scale of a similarity.
    BracketParameters parameters = BracketParameters::sized(1200, 800, 3, 13);
    // A roll of 0.3 degree with a 0.999 zoom. The band below must still carry both.
    parameters.rotateDegrees = 0.3;
    parameters.scale = 0.999;
    const SyntheticBracket bracket = generateBracket(parameters);
    QList<QImage> exposures = bracket.exposures;
    for (QImage& image : exposures) {
        for (int y = 0; y < image.height(); ++y) {
            // Only rows 400..619 keep their texture. Rows above become a flat sky grey and rows
            // below become black, in every exposure alike.
            if (y >= 400 && y < 620)
                continue;
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::fill(row, row + image.width(), y < 400 ? qRgb(200, 205, 210) : qRgb(0, 0, 0));
        }
    }
    KorvoHDRMergeReport report;
    QVERIFY(alignWith(exposures, KorvoHDRMergeOptions::Homography, report));
    // The report keeps naming the requested model, with no fallback reason, and the fit must land
    // within 0.3 px everywhere on the grid.
    QCOMPARE(report.alignModel(), KorvoHDRMergeOptions::Homography);
    QVERIFY2(report.alignFallbackReason().isEmpty(), qPrintable(report.alignFallbackReason()));
    for (int k = 1; k < 3; ++k) {
        const double distance =
            largestDistance(report.transforms()[k], bracket.transforms[k], exposures[0].size());
        QVERIFY2(distance < 0.3, qPrintable(QString::number(distance)));
    }
}

void TestTransformAlignment::featurelessFallsBack_data()
{
    QTest::addColumn<bool>("night");
    QTest::newRow("textureless") << false;
    QTest::newRow("night") << true;
}

void TestTransformAlignment::featurelessFallsBack()
{
    QFETCH(bool, night);
    const QList<QImage> exposures = featureless(night);
    KorvoHDRMergeReport report;
    QVERIFY(alignWith(exposures, KorvoHDRMergeOptions::Homography, report));
    // With too little to fit, the model drops to Translation and the reason says so. Each
    // transform is then the plain shift by minus its whole-pixel offset.
    QCOMPARE(report.alignModel(), KorvoHDRMergeOptions::Translation);
    QVERIFY(report.alignFallbackReason().contains(QLatin1String("too few")));
    for (int k = 0; k < exposures.size(); ++k)
        QCOMPARE(report.transforms()[k],
                 QTransform::fromTranslate(-report.offsets()[k].x(), -report.offsets()[k].y()));

    // The merge still goes through, on the whole-pixel path.
    KorvoHDRMergeOptions options(false, true);
    options.setAlignModel(KorvoHDRMergeOptions::Homography);
    QImage merged;
    QString error;
    // The merge asked for a homography must give the same image, pixel for pixel, as a merge with
    // default options.
    QVERIFY(KorvoHDRMerge::merge(exposures, options, merged, error, &report));
    QImage plain;
    QVERIFY(KorvoHDRMerge::merge(exposures, KorvoHDRMergeOptions(false, true), plain, error));
    QCOMPARE(merged, plain);
}

void TestTransformAlignment::translationTransformsAreTheOffsets()
{
    // Four exposures with up to 6 px of shake, and no rotation, scale or keystone set.
    BracketParameters parameters = BracketParameters::sized(640, 480, 4, 3);
    parameters.maxShake = 6;
    const SyntheticBracket bracket = generateBracket(parameters);
    KorvoHDRMergeReport report;
    QVERIFY(alignWith(bracket.exposures, KorvoHDRMergeOptions::Translation, report));
    // A translation model must give exactly the generator's offsets and its transforms.
    QCOMPARE(report.offsets(), QList<QPoint>(bracket.expectedOffsets()));
    for (int k = 0; k < 4; ++k)
        QCOMPARE(report.transforms()[k], bracket.transforms[k]);
}

void TestTransformAlignment::defaultModelKeepsItsBits()
{
    BracketParameters parameters = BracketParameters::sized(640, 480, 3, 5);
    parameters.maxShake = 5;
    const QList<QImage> exposures = generateBracket(parameters).exposures;
    QList<QImage> legacyInput = exposures;
    QImage legacy, explicitTranslation, deep, deepTranslation;
    QString error;
    // The older merge overload, given empty options and two flags, is the reference. Its input is
    // a copy, so the later merges read the untouched exposures.
    QVERIFY(KorvoHDRMerge::merge(legacyInput, {}, legacy, error, false, true));
    KorvoHDRMergeOptions options(false, true);
    // A fresh options object defaults to Translation. The first 16-bit merge therefore runs on the
    // default model.
    QCOMPARE(options.alignModel(), KorvoHDRMergeOptions::Translation);
    QVERIFY(KorvoHDRMerge::merge16(exposures, options, deep, error));
    options.setAlignModel(KorvoHDRMergeOptions::Translation);
    KorvoHDRMergeReport report;
    QVERIFY(KorvoHDRMerge::merge(exposures, options, explicitTranslation, error, &report));
    QVERIFY(KorvoHDRMerge::merge16(exposures, options, deepTranslation, error));
    // Naming Translation explicitly must change nothing in either the 8-bit or the 16-bit result.
    QCOMPARE(explicitTranslation, legacy);
    QCOMPARE(deepTranslation, deep);
    QVERIFY(report.alignFallbackReason().isEmpty());
}

void TestTransformAlignment::wholePixelResamplingIsTheIntegerMean_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("four exposures") << 4;
    QTest::newRow("nine exposures") << 9;
}

void TestTransformAlignment::wholePixelResamplingIsTheIntegerMean()
{
    // Transforms that are whole-pixel translations read the words
    // themselves: the resampled mean is the integer path's, edges included,
    // for every exposure a bracket may have.
    QFETCH(int, count);
    // Odd sizes, 301 x 203, put the picture's edges off any even block boundary.
    BracketParameters parameters = BracketParameters::sized(301, 203, count, 9);
    const QList<QImage> exposures = generateBracket(parameters).exposures;
    QCOMPARE(int(exposures.size()), count);
    BracketPlacement placement;
    for (int k = 0; k < count; ++k)
        placement.offsets.append(k == 0 ? QPoint(0, 0) : QPoint((k * 3) % 11 - 5, (k * 5) % 9 - 4));
    for (const QPoint& o : placement.offsets)
        placement.transforms.append(QTransform::fromTranslate(-o.x(), -o.y()));
    QImage expected(exposures[0].size(), QImage::Format_RGB32);
    QImage resampled(exposures[0].size(), QImage::Format_RGB32);
    combineExposuresCpu(exposures, placement.offsets, expected);
    combineResampledCpu(exposures, placement, resampled);
    // Exact equality: the resampled path may not differ from the integer path by even one level.
    QCOMPARE(resampled, expected);
}

void TestTransformAlignment::warpedWordsFollowTheirArithmetic_data()
{
    QTest::addColumn<QTransform>("transform");
    QTest::newRow("sub-pixel shift") << QTransform::fromTranslate(2.37, -1.61);
    QTest::newRow("roll and scale") << QTransform().translate(4.2, -3.1).rotate(0.7).scale(1.003, 1.003);
    // Whole columns and rows crossed now and then within eight pixels.
    QTest::newRow("slight roll, shrunk") << QTransform().translate(3.3, -2.6).rotate(-0.35).scale(0.996, 0.996);
    // QTransform's arguments are m11, m12, m13, m21, m22, m23, m31, m32, m33. Here m13 and m23
    // carry the perspective, and (0.4, 0.7) is the shift.
    QTest::newRow("slight keystone") << QTransform(1.0, 0.0, 4e-5, 0.0, 1.0, -3e-5, 0.4, 0.7, 1.0);
    QTest::newRow("enlarged") << QTransform().translate(-9.5, 3.25).scale(1.2, 1.2);
    QTest::newRow("perspective") << QTransform(1.001, 0.004, 2e-5, -0.003, 0.999, -1.5e-5, 1.3, -2.2, 1.0);
}

void TestTransformAlignment::warpedWordsFollowTheirArithmetic()
{
    // Every word the row reader gives, by whichever of its loops (shuffled
    // loads, gathers, plain), is the documented bilinear blend at the
    // documented position, edges and uncovered pixels included.
    QFETCH(QTransform, transform);
    QImage words(203, 61, QImage::Format_RGB32);
    std::mt19937 random(3);
    for (int y = 0; y < words.height(); ++y)
        for (int x = 0; x < words.width(); ++x)
            words.setPixel(x, y, qRgb(int(random() % 256), int(random() % 256), int(random() % 256)));
    // Each row is read 20 pixels past both sides, for rows 3 beyond the top and bottom, so the
    // uncovered margin is exercised too.
    const int w = words.width(), h = words.height(), unit = kWarpUnit;
    std::vector<quint32> row(size_t(w) + 40);
    std::vector<std::int32_t> ex(row.size()), ey(row.size());
    for (int y = -3; y < h + 3; ++y) {
        warpWordRow(words, transform, y, -20, int(row.size()), row.data());
        warpPositions(transform, y, -20, int(row.size()), ex.data(), ey.data());
        for (size_t i = 0; i < row.size(); ++i) {
            quint32 expected = 0;
            // A position counts as covered up to half a unit outside the first and last pixel
            // centres. Anything else must be the all-zero word, not opaque black.
            if (ex[i] > -unit / 2 && ex[i] < w * unit - unit / 2 && ey[i] > -unit / 2
                && ey[i] < h * unit - unit / 2) {
                // Adding 32 and dropping six bits rounds the position. Its upper part is then the
                // pixel index and its low six bits are the 0..63 weight. For example, 5000 becomes
                // 78, giving ix = 1 and fx = 14.
                const int px = (std::clamp(ex[i], 0, (w - 1) * unit) + 32) >> 6;
                const int py = (std::clamp(ey[i], 0, (h - 1) * unit) + 32) >> 6;
                const int ix = px >> 6, iy = py >> 6, fx = px & 63, fy = py & 63;
                // Neighbours are clamped to the last column and row, so edge pixels blend with
                // themselves.
                const QRgb a = words.pixel(ix, iy), b = words.pixel(std::min(ix + 1, w - 1), iy);
                const QRgb c = words.pixel(ix, std::min(iy + 1, h - 1));
                const QRgb d = words.pixel(std::min(ix + 1, w - 1), std::min(iy + 1, h - 1));
                auto blend = [&](int (*channel)(QRgb)) {
                    const int top = channel(a) * (64 - fx) + channel(b) * fx;
                    const int bottom = channel(c) * (64 - fx) + channel(d) * fx;
                    // The weights sum to 64 * 64 = 4096, and adding 2048 rounds before the shift.
                    // For example, a = 100 and b = 200 with fx = 16 and fy = 0 gives 8000 * 64 +
                    // 2048 >> 12 = 125.
                    return (top * (64 - fy) + bottom * fy + 2048) >> 12;
                };
                expected = qRgb(blend(qRed), blend(qGreen), blend(qBlue));
            }
            if (row[i] != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3 instead of %4")
                                     .arg(int(i) - 20).arg(y).arg(row[i], 8, 16).arg(expected, 8, 16)));
        }
        // Read in segments that start and end anywhere (as strips and
        // regions read), every pixel keeps the whole row's word.
        std::vector<quint32> piece(row.size());
        // Segment lengths run 1, 6, 11, ..., 36, 41, 9, 14, ... from x = -20. Their starts
        // therefore fall at many different places within any fixed-width loop.
        for (int x = -20, length = 1; x < w + 20; x += length, length = length % 37 + 5) {
            // The last segment is cut so that it ends exactly at w + 20.
            const int n = std::min(length, w + 20 - x);
            warpWordRow(words, transform, y, x, n, piece.data());
            for (int i = 0; i < n; ++i)
                if (piece[size_t(i)] != row[size_t(x + 20 + i)])
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) read from %3: %4 instead of %5")
                                         .arg(x + i).arg(y).arg(x).arg(piece[size_t(i)], 8, 16)
                                         .arg(row[size_t(x + 20 + i)], 8, 16)));
        }
        // Positions agree with the transform within the weights' step, even
        // for this perspective, far stronger than a camera's between frames.
        for (size_t i = 0; i < row.size(); ++i) {
            const QPointF p = transform.map(QPointF(int(i) - 20, y));
            // Each position must agree with QTransform::map within 1/256 px in both coordinates.
            QVERIFY(std::abs(p.x() - ex[i] / double(unit)) < 1.0 / 256);
            QVERIFY(std::abs(p.y() - ey[i] / double(unit)) < 1.0 / 256);
        }
    }
}

void TestTransformAlignment::deepResamplingFollowsItsArithmetic_data()
{
    QTest::addColumn<bool>("deep");
    QTest::newRow("8-bit exposures") << false;
    QTest::newRow("16-bit exposures") << true;
}

void TestTransformAlignment::deepResamplingFollowsItsArithmetic()
{
    // The 16-bit resampled mean, by whichever of its loops, is the
    // documented one: each exposure interpolated in float at its position,
    // rounded, weighted by the 16-bit table; black where not covered.
    QFETCH(bool, deep);
    // A small, odd-sized 77 x 41 picture, so that both the edge handling and any leftover columns
    // are reached.
    const int w = 77, h = 41;
    std::mt19937 random(17);
    QList<QImage> exposures;
    for (int k = 0; k < 3; ++k) {
        // The 16-bit case uses RGBX64 input, and the 8-bit case uses RGB32 input. The result is
        // 16-bit in both cases.
        QImage image(w, h, deep ? QImage::Format_RGBX64 : QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (deep)
                    reinterpret_cast<QRgba64*>(image.scanLine(y))[x] = QRgba64::fromRgba64(
                        quint16(random()), quint16(random()), quint16(random()), 65535);
                else
                    image.setPixel(x, y, qRgb(int(random() % 256), int(random() % 256), int(random() % 256)));
            }
        exposures.append(image);
    }
    BracketPlacement placement;
    placement.offsets = {QPoint(0, 0), QPoint(-2, 1), QPoint(3, -1)};
    // The exposures get an identity, a similarity and a perspective transform.
    placement.transforms = {QTransform(), QTransform().translate(2.3, -1.4).rotate(1.1).scale(0.997, 0.997),
                            QTransform(0.999, 0.003, 3e-5, -0.004, 1.002, -2e-5, -3.2, 1.1, 1.0)};
    // The pointers stay valid only while exposures is left unchanged, which holds until the end of
    // the test.
    QList<const QImage*> inputs;
    for (const QImage& e : exposures)
        inputs.append(&e);
    QImage result(w, h, QImage::Format_RGBX64);
    combineResampled16Cpu(inputs, placement, result);

    // The reference holds three quint16 values per pixel, row by row, in red, green, blue order.
    const std::vector<quint16> expected = resampledMean16(exposures, placement, w, h);
    for (int y = 0; y < h; ++y) {
        const QRgba64* row = reinterpret_cast<const QRgba64*>(result.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint16* e = expected.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
            if (row[x].red() != e[0] || row[x].green() != e[1] || row[x].blue() != e[2])
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3 %4 %5 instead of %6 %7 %8")
                                     .arg(x).arg(y).arg(row[x].red()).arg(row[x].green()).arg(row[x].blue())
                                     .arg(e[0]).arg(e[1]).arg(e[2])));
        }
    }
}

void TestTransformAlignment::jsonTransformsRoundTrip()
{
    BracketParameters parameters = BracketParameters::sized(800, 560, 3, 2);
    parameters.rotateDegrees = 0.3;
    parameters.keystone = 0.004;
    const SyntheticBracket bracket = generateBracket(parameters);
    KorvoHDRMergeReport report;
    // Rotation and keystone force a full homography into the report for serialising.
    QVERIFY(alignWith(bracket.exposures, KorvoHDRMergeOptions::Homography, report));
    const QByteArray text =
        QJsonDocument(QJsonObject{{"transforms", transformsJson(report)}}).toJson();
    // Parses the text back, so the check covers formatting as well as reading.
    const QJsonArray read = QJsonDocument::fromJson(text).object().value("transforms").toArray();
    QCOMPARE(read.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QJsonArray m = read[k].toArray();
        QCOMPARE(m.size(), 9);
        // (x', y', w') = M (x, y, 1), row by row.
        const QTransform back(m[0].toDouble(), m[3].toDouble(), m[6].toDouble(), m[1].toDouble(),
                              m[4].toDouble(), m[7].toDouble(), m[2].toDouble(), m[5].toDouble(),
                              m[8].toDouble());
        // The JSON is row-major, while QTransform keeps x's row as m11, m21, m31. That is why
        // m[0], m[1] and m[2] fill the first, fourth and seventh arguments. Exact equality
        // requires every double to survive the text.
        QCOMPARE(back, report.transforms()[k]);
        const QPointF p(123, 456);
        // Applies the nine numbers directly as a projective map to (123, 456). They must agree
        // with QTransform::map within 1e-9.
        const double w = m[6].toDouble() * p.x() + m[7].toDouble() * p.y() + m[8].toDouble();
        const QPointF q((m[0].toDouble() * p.x() + m[1].toDouble() * p.y() + m[2].toDouble()) / w,
                        (m[3].toDouble() * p.x() + m[4].toDouble() * p.y() + m[5].toDouble()) / w);
        QVERIFY(std::hypot(q.x() - report.transforms()[k].map(p).x(),
                           q.y() - report.transforms()[k].map(p).y()) < 1e-9);
    }
    // A whole-pixel offset (dx, dy) is [1, 0, -dx, 0, 1, -dy, 0, 0, 1].
    KorvoHDRMergeReport shifted;
    // A report given only offsets still yields transforms. An offset of (4, -3) becomes a shift of
    // (-4, 3).
    shifted.setOffsets({QPoint(0, 0), QPoint(4, -3)});
    QCOMPARE(transformsJson(shifted)[1].toArray(),
             (QJsonArray{1.0, 0.0, -4.0, 0.0, 1.0, 3.0, 0.0, 0.0, 1.0}));
}

// Runs every slot under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestTransformAlignment)
#include "tst_transform_alignment.moc"
