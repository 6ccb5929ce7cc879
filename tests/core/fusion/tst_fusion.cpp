#include "KorvoHDRMerge.h"
#include "KorvoHDRMergeOptions.h"
#include "KorvoHDRMergeReport.h"
#include "cli/bracket_generator.h"
#include "core/fusion/exposure_fusion.h"
#include "core/fusion/fusion_pyramid.h"
#include "core/fusion/fusion_rows.h"
#include "core/fusion/fusion_source.h"
#include "core/fusion/fusion_weights.h"
#include "reference/literal_merge.h"

#include <QtTest/QtTest>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// A scene with edges, gradients, colour and noise, the same for a seed.
QImage texturedScene(int width, int height, quint32 seed, double gain = 1.0)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int block = ((x / 9 + y / 7) % 3) * 50;
            auto channel = [&](int base) {
                return std::clamp(int(std::lround((base + block + noise(random)) * gain)), 0, 255);
            };
            line[x] = qRgb(channel(40 + x % 60), channel(70 + y % 40), channel(90));
        }
    }
    return image;
}

QList<const QImage*> pointers(const QList<QImage>& images)
{
    QList<const QImage*> out;
    for (const QImage& image : images)
        out.append(&image);
    return out;
}

QImage fused(const QList<QImage>& exposures, const BracketPlacement& placement,
             const FusionGuide& guide = FusionGuide(), int bandRows = 0,
             QImage::Format format = QImage::Format_RGB32, const FusionTuning& tuning = FusionTuning(),
             int stripColumns = 0)
{
    QImage result(exposures[0].size(), format);
    fuseExposuresInBands(pointers(exposures), placement, guide, tuning, bandRows, result, stripColumns);
    return result;
}

int largestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// A room (dark, textured) with a window whose view has fine vertical stripes;
// exposure k has gain 4^k, so the window is clipped in every exposure but
// the darkest, and the room is well exposed only in the brightest.
QList<QImage> windowBracket(int count, QRect& window)
{
    const int w = 512, h = 384;
    window = QRect(208, 144, 96, 80);
    QList<QImage> exposures;
    for (int k = 0; k < count; ++k) {
        const double gain = std::pow(4.0, k);
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double r, g, b;
                if (window.contains(x, y)) {
                    const double stripe = (x / 2) % 2 ? 1.0 : 0.55;
                    r = 130 * stripe;
                    g = 150 * stripe;
                    b = 170 * stripe;
                } else {
                    const double wall = 2.0 + ((x / 6 + y / 6) % 2) * 1.2;
                    r = wall * 1.1;
                    g = wall;
                    b = wall * 0.8;
                }
                auto clip = [gain](double v) { return std::clamp(int(std::lround(v * gain)), 0, 255); };
                image.setPixel(x, y, qRgb(clip(r), clip(g), clip(b)));
            }
        exposures.append(image);
    }
    return exposures;
}

// Mean green of the window's bright stripes minus its dark ones, and the
// largest channel there, a margin inside the window's edges.
void windowDetail(const QImage& image, const QRect& window, double& amplitude, int& brightest)
{
    double bright = 0, dark = 0;
    int nb = 0, nd = 0;
    brightest = 0;
    const QRect inner = window.adjusted(8, 8, -8, -8);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            brightest = std::max({brightest, qRed(p), qGreen(p), qBlue(p)});
            if ((x / 2) % 2) {
                bright += qGreen(p);
                ++nb;
            } else {
                dark += qGreen(p);
                ++nd;
            }
        }
    amplitude = bright / nb - dark / nd;
}

} // namespace

class TestFusion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wordsReadAsTheTablesSay();
    void reduceAlongTheRowAsTheBinomialSays();
    void packedColoursGiveBackTheirFloats();
    void weightRowsAsThePlainLoopsSay();
    void packedDetailKeepsItsSum();
    void identicalExposuresFuseToThemselves_data();
    void identicalExposuresFuseToThemselves();
    void bandsGiveTheWholePicturesBits_data();
    void bandsGiveTheWholePicturesBits();
    void clippedWindowKeepsItsView();
    void exclusiveGuideKeepsOneExposure();
    void fusionComposesWithGhostRemoval();
    void deepResultMatchesEightBits();
    void defaultMethodKeepsTheMeansBits();
};

// Reading 32-bit words eight at a time (AVX2, where the processor has it)
// gives the floats of the 16-bit tables for every channel value, and the
// exposedness product in the same order, up to a tail shorter than eight.
void TestFusion::wordsReadAsTheTablesSay()
{
    const FusionWeights weights{FusionTuning()};
    const ExposednessTables e = weights.exposedness();
    const float* value = channelValueTable();
    std::mt19937 random(5);
    std::vector<quint32> words(261);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = i < 256 ? 0xff000000u | quint32(i) << 16 | quint32(255 - i) << 8 | quint32((i * 7) & 255)
                           : quint32(random());
    for (const int count : {261, 37, 7}) {
        const size_t n = static_cast<size_t>(count);
        std::vector<float> r(n), g(n), b(n), w(n);
        wordsToRow(words.data() + words.size() - size_t(count), count, e.by8, r.data(), g.data(), b.data(), w.data());
        for (int i = 0; i < count; ++i) {
            const quint32 p = words[words.size() - size_t(count) + size_t(i)];
            const int cr = (p >> 16) & 255, cg = (p >> 8) & 255, cb = p & 255;
            QCOMPARE(r[size_t(i)], value[257 * cr]);
            QCOMPARE(g[size_t(i)], value[257 * cg]);
            QCOMPARE(b[size_t(i)], value[257 * cb]);
            const float expected = e.by16[257 * cr] * e.by16[257 * cg] * e.by16[257 * cb];
            QVERIFY(w[size_t(i)] == expected);
        }
    }
}

// Reducing along a row (eight outputs at a time where the processor has
// AVX2) gives the plain binomial's bits, edges clamped, for any part of the
// row read and written.
void TestFusion::reduceAlongTheRowAsTheBinomialSays()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const int width : {1, 2, 5, 17, 18, 40, 203}) {
        std::vector<float> row(static_cast<size_t>(width));
        for (float& v : row)
            v = unit(random);
        auto at = [&](int x) { return row[size_t(std::min(std::max(x, 0), width - 1))]; };
        const int outWidth = (width + 1) / 2;
        for (const int outFirst : {0, outWidth / 3}) {
            const int outCount = outWidth - outFirst;
            // The caller's part of the row: the columns its outputs read.
            const int inFirst = std::max(0, 2 * outFirst - 2);
            std::vector<float> out(static_cast<size_t>(outCount));
            reduceColumns(row.data() + inFirst, inFirst, width, 1.0f / 16.0f, outFirst, outCount, out.data());
            for (int i = outFirst; i < outWidth; ++i) {
                const float expected = (at(2 * i - 2) + 4.0f * at(2 * i - 1) + 6.0f * at(2 * i)
                                        + 4.0f * at(2 * i + 1) + at(2 * i + 2)) * (1.0f / 16.0f);
                QVERIFY2(out[size_t(i - outFirst)] == expected, qPrintable(QStringLiteral("width %1, column %2").arg(width).arg(i)));
            }
        }
    }
}

// The finest level's colours are held packed between reading and blending:
// every 8-bit and 16-bit value comes back as the float it was read as.
void TestFusion::packedColoursGiveBackTheirFloats()
{
    const float* value = channelValueTable();
    const int count = 65536;
    std::vector<float> r(count), g(count), b(count), r2(count), g2(count), b2(count);
    std::vector<quint32> words(count), blues(count);
    // Every value in each channel, in a different order in each.
    for (int i = 0; i < count; ++i) {
        r[size_t(i)] = value[i];
        g[size_t(i)] = value[count - 1 - i];
    }
    std::rotate_copy(r.begin(), r.begin() + 4099, r.end(), b.begin());
    packColoursRow(r.data(), g.data(), b.data(), count, words.data(), blues.data());
    unpackColoursRow(words.data(), blues.data(), count, r2.data(), g2.data(), b2.data());
    QVERIFY(r2 == r && g2 == g && b2 == b);
    for (int i = 0; i < 256; ++i) {
        r[size_t(i)] = value[257 * i];
        g[size_t(i)] = value[257 * (255 - i)];
        b[size_t(i)] = value[257 * ((i * 7) & 255)];
    }
    packColoursRow(r.data(), g.data(), b.data(), 256, words.data(), nullptr);
    unpackColoursRow(words.data(), nullptr, 256, r2.data(), g2.data(), b2.data());
    QVERIFY(std::equal(r.begin(), r.begin() + 256, r2.begin()) && std::equal(g.begin(), g.begin() + 256, g2.begin())
            && std::equal(b.begin(), b.begin() + 256, b2.begin()));
}

// The weights' rows (eight pixels at a time where the processor has AVX2):
// normalised in exposure order, pixels without weight left for the caller or
// shared evenly, and scaled by the unclipped factor of their clipped share, as
// the plain per-pixel arithmetic, up to a tail shorter than eight.
void TestFusion::weightRowsAsThePlainLoopsSay()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const FusionWeights weights{FusionTuning()};
    for (const int width : {3, 8, 29}) {
        const int n = 3;
        const size_t wn = size_t(width);
        std::vector<std::vector<float>> w(n, std::vector<float>(wn));
        for (auto& row : w)
            for (float& v : row)
                v = unit(random) * unit(random);
        // A pixel without any weight, one with next to none, one with one exposure's.
        for (int k = 0; k < n; ++k) {
            w[size_t(k)][1] = 0.0f;
            w[size_t(k)][wn - 1] = k == 1 ? 1e-31f : 0.0f;
            w[size_t(k)][0] = k == 2 ? 0.25f : 0.0f;
        }
        std::vector<float*> rows;
        auto point = [&](std::vector<std::vector<float>>& v) {
            rows.clear();
            for (auto& row : v)
                rows.push_back(row.data());
            return rows.data();
        };
        std::vector<float> sums(wn);
        auto normalised = w;
        QVERIFY(!normaliseWeightRows(point(normalised), n, width, sums.data()));
        auto even = w;
        normaliseOrEvenRows(point(even), n, width, sums.data());
        for (size_t x = 0; x < wn; ++x) {
            float total = 0.0f;
            for (int k = 0; k < n; ++k)
                total += w[size_t(k)][x];
            for (int k = 0; k < n; ++k) {
                const float v = w[size_t(k)][x];
                QVERIFY(normalised[size_t(k)][x] == (total > 1e-30f ? v / total : v));
                QVERIFY(even[size_t(k)][x] == (total > 1e-30f ? v / total : 1.0f / float(n)));
            }
        }
        std::vector<float> clipped(wn), scaled(wn);
        for (size_t x = 0; x < wn; ++x)
            clipped[x] = x == 2 ? -0.5f : (x == 3 ? 1.5f : unit(random));
        unclippedRow(w[0].data(), clipped.data(), weights.unclippedTable(), width, scaled.data());
        for (size_t x = 0; x < wn; ++x)
            QVERIFY(scaled[x] == w[0][x] * weights.unclipped(clipped[x]));
    }
    // A row with no pixel short of weight says so.
    std::vector<float> a{0.5f, 0.25f}, b{0.5f, 0.75f}, sums(2);
    float* both[] = {a.data(), b.data()};
    QVERIFY(normaliseWeightRows(both, 2, 2, sums.data()));
}

// Each level's blended detail is held packed until the coarse picture is
// fused: detail beyond -1..1 (which the clamped sum cannot tell from -1 or 1)
// included, the sum comes out as the floats' within the packing's half step.
void TestFusion::packedDetailKeepsItsSum()
{
    std::vector<float> base, detail, zero;
    for (int i = 0; i <= 40; ++i) {
        for (int j = 0; j <= 60; ++j) {
            base.push_back(float(i) / 40.0f);
            detail.push_back(-3.0f + 0.1f * float(j));
        }
    }
    const int n = int(base.size());
    const size_t count = base.size();
    zero.assign(count, 0.0f);
    std::vector<quint32> words(count), out(count);
    std::vector<quint64> deepWords(count), deepOut(count);
    std::vector<float> r(count), g(count), b(count);
    packDetailRow(detail.data(), zero.data(), detail.data(), n, words.data());
    addDetailToWords(base.data(), base.data(), base.data(), words.data(), n, out.data());
    unpackDetailRow(words.data(), n, r.data(), g.data(), b.data());
    packDeepDetailRow(detail.data(), zero.data(), detail.data(), n, deepWords.data());
    addDeepDetailToPixels(base.data(), base.data(), base.data(), deepWords.data(), n, deepOut.data());
    for (int i = 0; i < n; ++i) {
        const double d = std::clamp(double(detail[size_t(i)]), -1.0, 1.0);
        const double sum = std::clamp(double(base[size_t(i)]) + d, 0.0, 1.0);
        QVERIFY(std::abs(r[size_t(i)] - d) <= 0.5 / 511 + 1e-6 && g[size_t(i)] == 0.0f);
        QCOMPARE(qAlpha(out[size_t(i)]), 255);
        QVERIFY2(std::abs(qRed(out[size_t(i)]) - sum * 255) <= 0.5 + 255 * 0.5 / 511 + 1e-4,
                 qPrintable(QStringLiteral("base %1, detail %2").arg(base[size_t(i)]).arg(detail[size_t(i)])));
        QCOMPARE(qGreen(out[size_t(i)]), qRound(base[size_t(i)] * 255.0f));
        QVERIFY(std::abs(qBlue(out[size_t(i)]) - sum * 255) <= 0.5 + 255 * 0.5 / 511 + 1e-4);
        if (sum == 0.0 || sum == 1.0)
            QCOMPARE(qRed(out[size_t(i)]), int(sum * 255));
        const QRgba64 deep = QRgba64::fromRgba64(deepOut[size_t(i)]);
        QVERIFY(std::abs(deep.red() - sum * 65535) <= 0.5 + 65535 * 0.5 / 1048575 + 1e-3);
        QCOMPARE(deep.alpha(), quint16(65535));
    }
}

void TestFusion::identicalExposuresFuseToThemselves_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("deep");
    QTest::newRow("1 x 1, 2") << QSize(1, 1) << 2 << false;
    QTest::newRow("1 x 9, 3") << QSize(1, 9) << 3 << false;
    QTest::newRow("37 x 23, 3") << QSize(37, 23) << 3 << false;
    QTest::newRow("161 x 97, 5") << QSize(161, 97) << 5 << false;
    QTest::newRow("161 x 97, 3, 16 bits") << QSize(161, 97) << 3 << true;
}

// Equal weights over a Laplacian pyramid give back the picture: each channel
// within one step, at every size (levels of odd sizes included).
void TestFusion::identicalExposuresFuseToThemselves()
{
    QFETCH(QSize, size);
    QFETCH(int, count);
    QFETCH(bool, deep);
    const QImage scene = texturedScene(size.width(), size.height(), 3);
    QList<QImage> exposures;
    for (int k = 0; k < count; ++k)
        exposures.append(deep ? scene.convertToFormat(QImage::Format_RGBX64) : scene);
    const QImage result = fused(exposures, BracketPlacement::identity(count), FusionGuide(), 0,
                                deep ? QImage::Format_RGBX64 : QImage::Format_RGB32);
    QVERIFY(largestDifference(result.convertToFormat(QImage::Format_RGB32), scene) <= 1);
}

void TestFusion::bandsGiveTheWholePicturesBits_data()
{
    QTest::addColumn<int>("bandRows");
    QTest::addColumn<int>("stripColumns");
    QTest::addColumn<bool>("transformed");
    QTest::newRow("1 row, offsets") << 1 << 0 << false;
    QTest::newRow("13 rows, offsets") << 13 << 0 << false;
    QTest::newRow("64 rows, offsets") << 64 << 0 << false;
    QTest::newRow("9 rows, transforms") << 9 << 0 << true;
    QTest::newRow("whole, strips of 6 columns, offsets") << 151 << 6 << false;
    QTest::newRow("13 rows, strips of 38 columns, transforms") << 13 << 38 << true;
}

// Any band height, and any width of the strips the finest level is made in,
// gives the bits of one band over the whole picture, with whole-pixel
// offsets (uncovered edges included) and with transforms.
void TestFusion::bandsGiveTheWholePicturesBits()
{
    QFETCH(int, bandRows);
    QFETCH(int, stripColumns);
    QFETCH(bool, transformed);
    const int w = 203, h = 151;
    QList<QImage> exposures;
    for (int k = 0; k < 3; ++k)
        exposures.append(texturedScene(w, h, 11, std::pow(2.0, k - 1)));
    BracketPlacement placement = BracketPlacement::identity(3);
    placement.offsets[1] = QPoint(3, -2);
    placement.offsets[2] = QPoint(-5, 4);
    if (transformed) {
        placement.transforms = {QTransform(), QTransform().translate(2.5, -1.25).rotate(1.5),
                                QTransform(1.01, 0.002, 0.0, -0.003, 0.99, 0.0, -3.0, 2.0, 1.0)};
        placement.offsets = {QPoint(0, 0), QPoint(-2, 1), QPoint(3, -2)};
    }
    const FusionTuning tuning;
    const int wide = w + 1;
    const QImage whole = fused(exposures, placement, FusionGuide(), h, QImage::Format_RGB32, tuning, wide);
    const QImage banded = fused(exposures, placement, FusionGuide(), bandRows, QImage::Format_RGB32,
                                tuning, stripColumns);
    QCOMPARE(banded, whole);
    const QImage wholeDeep = fused(exposures, placement, FusionGuide(), h, QImage::Format_RGBX64,
                                   tuning, wide);
    const QImage bandedDeep = fused(exposures, placement, FusionGuide(), bandRows,
                                    QImage::Format_RGBX64, tuning, stripColumns);
    QCOMPARE(bandedDeep, wholeDeep);
    // 16-bit exposures, whose finest level is held at their own depth.
    QList<QImage> deepExposures;
    for (const QImage& e : exposures)
        deepExposures.append(e.convertToFormat(QImage::Format_RGBX64));
    QCOMPARE(fused(deepExposures, placement, FusionGuide(), bandRows, QImage::Format_RGBX64, tuning, stripColumns),
             fused(deepExposures, placement, FusionGuide(), h, QImage::Format_RGBX64, tuning, wide));
}

// A window clipped in all but the darkest exposure shows its view: the
// stripes keep most of their contrast, and nothing there is blown out, where
// the paper's fusion (pyramids to the last level, no care for clipping)
// lays a veil over it.
void TestFusion::clippedWindowKeepsItsView()
{
    QRect window;
    const QList<QImage> exposures = windowBracket(4, window);
    const QImage result = fused(exposures, BracketPlacement::identity(4));
    FusionTuning paper;
    paper.coarsestSide = 1;
    paper.clipPower = 0.0f;
    const QImage veiled = fused(exposures, BracketPlacement::identity(4), FusionGuide(), 0,
                                QImage::Format_RGB32, paper);
    double darkest = 0, ours = 0, theirs = 0;
    int peakDarkest = 0, peak = 0, peakTheirs = 0;
    windowDetail(exposures[0], window, darkest, peakDarkest);
    windowDetail(result, window, ours, peak);
    windowDetail(veiled, window, theirs, peakTheirs);
    qInfo("stripe amplitude: darkest exposure %.1f, fused %.1f, the paper's %.1f; brightest "
          "channel %d, the paper's %d", darkest, ours, theirs, peak, peakTheirs);
    QVERIFY(theirs < 0.7 * darkest || peakTheirs > 250);
    QVERIFY(ours >= 0.7 * darkest);
    QVERIFY(peak <= 250);
    // The room is lifted out of the dark.
    QVERIFY(qGreen(result.pixel(10, 10)) > 3 * qGreen(exposures[0].pixel(10, 10)) + 10);
}

// Where the guide names an exposure, only its weight counts: a thing that
// only the last exposure shows stays out of the guided region, which shows
// what the same guide makes of the bracket without the thing.
void TestFusion::exclusiveGuideKeepsOneExposure()
{
    const int w = 288, h = 224;
    QList<QImage> clean;
    for (int k = 0; k < 3; ++k)
        clean.append(texturedScene(w, h, 21, 0.7 + 0.3 * k));
    QList<QImage> exposures = clean;
    const QRect thing(56, 40, 48, 48);
    for (int y = thing.top(); y <= thing.bottom(); ++y)
        for (int x = thing.left(); x <= thing.right(); ++x)
            exposures[2].setPixel(x, y, qRgb(250, 20, 200));
    FusionGuide guide;
    guide.exclusive = QImage(w, h, QImage::Format_Grayscale8);
    guide.exclusive.fill(255);
    const QRect guided(thing.adjusted(-4, -4, 4, 4));
    for (int y = guided.top(); y <= guided.bottom(); ++y)
        std::fill_n(guide.exclusive.scanLine(y) + guided.left(), guided.width(), 0);

    const QImage expected = fused(clean, BracketPlacement::identity(3), guide);
    const QImage plain = fused(exposures, BracketPlacement::identity(3));
    const QImage result = fused(exposures, BracketPlacement::identity(3), guide);
    auto worstIn = [&](const QImage& image, const QRect& area) {
        int worst = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y), q = expected.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q))});
            }
        return worst;
    };
    qInfo("largest difference from the bracket without the thing: plain %d, guided %d",
          worstIn(plain, thing), worstIn(result, thing));
    QVERIFY(worstIn(plain, thing) > 40);
    // The coarsest levels' pixels reach past the guided region, where the
    // thing's exposure keeps part of its weight: a few steps of its tone.
    QVERIFY(worstIn(result, thing) <= 6);
    int magenta = 0;
    for (int y = thing.top(); y <= thing.bottom(); ++y)
        for (int x = thing.left(); x <= thing.right(); ++x) {
            const QRgb p = result.pixel(x, y);
            magenta += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) > 160;
        }
    QCOMPARE(magenta, 0);
    // Far from the guided region the guide changes little.
    const QImage unguidedClean = fused(clean, BracketPlacement::identity(3));
    int far = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            far = std::max(far, std::abs(qGreen(result.pixel(x, y)) - qGreen(unguidedClean.pixel(x, y))));
    qInfo("largest change of the guide far from its region: %d", far);
    QVERIFY(far <= 5);
}

// Fusion with ghost removal through the engine: the moving regions are
// found and treated, and everything outside them is the plain fusion.
void TestFusion::fusionComposesWithGhostRemoval()
{
    BracketParameters parameters = BracketParameters::sized(360, 240, 3, 7);
    parameters.maxShake = 3;
    parameters.movingObjects = 3;
    const SyntheticBracket bracket = generateBracket(parameters);
    KorvoHDRMergeOptions options(false, true);
    options.setMethod(KorvoHDRMergeOptions::Fusion);
    QImage plain, treated;
    QString error;
    QVERIFY(KorvoHDRMerge::merge(bracket.exposures, options, plain, error));
    options.setDeghost(true);
    KorvoHDRMergeReport report;
    QVERIFY(KorvoHDRMerge::merge(bracket.exposures, options, treated, error, &report));
    QVERIFY(report.ghostRegions() >= 1);
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const bool moving = report.motionMask().constScanLine(y)[x] != 0;
            if (plain.pixel(x, y) != treated.pixel(x, y))
                ++(moving ? changedInside : changedOutside);
        }
    QCOMPARE(changedOutside, 0);
    QVERIFY(changedInside > 0);
}

// The 16-bit fusion of an 8-bit bracket, and of the same bracket at 16 bits,
// has the 8-bit fusion's values in its top byte, within one step.
void TestFusion::deepResultMatchesEightBits()
{
    const SyntheticBracket bracket = generateBracket(BracketParameters::sized(240, 160, 3, 4));
    KorvoHDRMergeOptions options(false, true);
    options.setMethod(KorvoHDRMergeOptions::Fusion);
    QImage eight, deep, deepOfDeep;
    QString error;
    QVERIFY(KorvoHDRMerge::merge(bracket.exposures, options, eight, error));
    QVERIFY(KorvoHDRMerge::merge16(bracket.exposures, options, deep, error));
    QList<QImage> deepExposures;
    for (const QImage& e : bracket.exposures)
        deepExposures.append(e.convertToFormat(QImage::Format_RGBX64));
    QVERIFY(KorvoHDRMerge::merge16(deepExposures, options, deepOfDeep, error));
    QCOMPARE(deep.format(), QImage::Format_RGBX64);
    for (const QImage* result : {&deep, &deepOfDeep}) {
        int worst = 0;
        for (int y = 0; y < eight.height(); ++y) {
            const quint16* line = reinterpret_cast<const quint16*>(result->constScanLine(y));
            for (int x = 0; x < eight.width(); ++x) {
                const QRgb p = eight.pixel(x, y);
                worst = std::max({worst, std::abs((line[4 * x] >> 8) - qRed(p)),
                                  std::abs((line[4 * x + 1] >> 8) - qGreen(p)),
                                  std::abs((line[4 * x + 2] >> 8) - qBlue(p))});
            }
        }
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
    }
}

// The weighted mean stays the default and keeps its bits: the default
// options and the explicit method give the literal definition's result.
void TestFusion::defaultMethodKeepsTheMeansBits()
{
    const SyntheticBracket bracket = generateBracket(BracketParameters::sized(200, 120, 4, 9));
    KorvoHDRMergeOptions defaults;
    QCOMPARE(defaults.method(), KorvoHDRMergeOptions::WeightedMean);
    KorvoHDRMergeOptions mean;
    mean.setMethod(KorvoHDRMergeOptions::WeightedMean);
    QImage a, b;
    QString error;
    QVERIFY(KorvoHDRMerge::merge(bracket.exposures, defaults, a, error));
    QVERIFY(KorvoHDRMerge::merge(bracket.exposures, mean, b, error));
    QCOMPARE(a, reference::literalCombine(bracket.exposures));
    QCOMPARE(b, a);
    KorvoHDRMergeOptions fusion;
    fusion.setMethod(KorvoHDRMergeOptions::Fusion);
    QImage c;
    QVERIFY(KorvoHDRMerge::merge(bracket.exposures, fusion, c, error));
    QVERIFY(c != a);
}

QTEST_GUILESS_MAIN(TestFusion)
#include "tst_fusion.moc"
