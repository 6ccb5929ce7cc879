// The raw merge: DNGs that LibRaw reads back as written, light recovered from
// the darker frames where the brighter ones clipped, the frames' order from
// their raw metadata, and the brackets it refuses without writing anything.

#include "raw_test_bracket.h"

#include "core/raw/raw_merge.h"

#include <KorvoHDRExposureInfo.h>
#include <KorvoHDRRawMerge.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <tiffio.h>

#include <vector>

using namespace rawtest;

namespace {

// Two measures of an estimate against the scene: the median relative error over photosites clipped
// in the brightest frame, and the root mean square error over all photosites with signal.
struct Errors
{
    // A fraction, so 0.005 is half a percent; stays 0 when the brightest frame clipped nowhere.
    double medianWhereBrightestClipped = 0.0; // relative
    double rms = 0.0;                         // in the scene's values
};

// Compares estimates of the light (one per photosite, any scale) with the
// scene's light above black over the photosites with signal, after fitting
// the one scale that relates them.
Errors compare(const Scene& scene, const std::vector<double>& estimate, const std::vector<bool>& brightestClipped)
{
    // Truth per photosite is the scene value minus the black level of its place in the 2 x 2
    // pattern, indexed (y & 1) * 2 + (x & 1), in the same row-major order as the estimates.
    std::vector<double> truth;
    for (int y = 0; y < scene.mosaic.height; ++y)
        for (int x = 0; x < scene.mosaic.width; ++x)
            truth.push_back(scene.mosaic.row(y)[x] - double(scene.info.black[size_t((y & 1) * 2 + (x & 1))]));
    // Least-squares scale through the origin, sum(e * t) / sum(t * t), over photosites more than
    // 16 above black whose estimate is a number; an estimate exactly twice the truth gives scale
    // 2. With no such photosite both sums stay 0 and the scale is NaN.
    double st = 0, tt = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        if (truth[i] > 16 && !std::isnan(estimate[i])) {
            st += estimate[i] * truth[i];
            tt += truth[i] * truth[i];
        }
    }
    const double scale = st / tt;
    Errors e;
    std::vector<double> relative;
    double squares = 0;
    int count = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        if (truth[i] <= 16)
            continue;
        // A NaN estimate counts as zero light here, so it adds its whole truth to the error
        // instead of being skipped as in the fit.
        const double value = std::isnan(estimate[i]) ? 0.0 : estimate[i] / scale;
        squares += (value - truth[i]) * (value - truth[i]);
        ++count;
        if (brightestClipped[i])
            relative.push_back(std::abs(value - truth[i]) / truth[i]);
    }
    // max(1, count) keeps the division defined when no photosite has signal, giving 0.
    e.rms = std::sqrt(squares / std::max(1, count));
    if (!relative.empty()) {
        // Only the element at index size / 2 must be in place, so a partial sort is enough; with
        // four values that is index 2, the upper of the two middle ones.
        std::nth_element(relative.begin(), relative.begin() + long(relative.size() / 2), relative.end());
        e.medianWhereBrightestClipped = relative[relative.size() / 2];
    }
    return e;
}

// Maps a frame back to scene light: each photosite minus its black level, divided by the frame's
// gain, so a 4x frame lands on the scene's values up to noise and rounding, and a photosite
// clipped at white falls short of its truth.
std::vector<double> lightAboveBlack(const Scene& frame, double gain)
{
    std::vector<double> light;
    for (int y = 0; y < frame.mosaic.height; ++y)
        for (int x = 0; x < frame.mosaic.width; ++x)
            light.push_back((frame.mosaic.row(y)[x] - double(frame.info.black[size_t((y & 1) * 2 + (x & 1))])) / gain);
    return light;
}

// A demosaiced DNG: three samples a pixel (LinearRaw).
bool writeLinearDng(const QString& path)
{
    // Written with libtiff directly, 32 x 32 with every sample 3000, so the refusal test has a
    // demosaiced DNG whose camera tags match the synthetic frames.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const uint8_t version[4] = {1, 4, 0, 0};
    float matrix[9] = {0.664f, -0.1847f, -0.0503f, -0.5238f, 1.301f, 0.2474f, -0.0993f, 0.1673f, 0.6527f};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892); // LinearRaw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_MAKE, "Sony");
    TIFFSetField(tif, TIFFTAG_MODEL, "ILCE-7RM3");
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Sony ILCE-7RM3");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    std::vector<uint16_t> row(32 * 3, 3000);
    bool ok = true;
    for (uint32_t y = 0; y < 32; ++y)
        ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    // Closed on both outcomes, so the file is complete on disk before anything reads it.
    TIFFClose(tif);
    return ok;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the first `share` of a file's bytes (0.5 of 1000 bytes writes 500); false when either
// file cannot be opened or nothing is written.
bool truncateCopy(const QString& from, const QString& to, double share)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray all = in.readAll();
    return out.write(all.left(qint64(all.size() * share))) > 0;
}

} // namespace

// Checks the raw path end to end: frames written by the helpers and read back through LibRaw, a
// three-frame merge measured against its scene, frame order from raw metadata, and the inputs the
// merge turns down.
class TestRawMerge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void mergeRecoversClippedLight_data();
    void mergeRecoversClippedLight();
    void exposureOrderFromRawMetadata();
    void refusals_data();
    void refusals();

private:
    // One temporary directory for all tests; file names carry the row's tag or kind so data rows
    // never overwrite each other.
    QTemporaryDir m_dir;
};

void TestRawMerge::roundTrip_data()
{
    QTest::addColumn<QByteArray>("pattern");
    // All four 2 x 2 orders, so every position of the pattern index is exercised.
    for (const char* p : {"RGGB", "BGGR", "GRBG", "GBRG"})
        QTest::newRow(p) << QByteArray(p);
}

void TestRawMerge::roundTrip()
{
    QFETCH(QByteArray, pattern);
    // Gain 0.5 halves the scene's 1/100 s to 1/200 s, and noise of 2 values keeps the mosaic from
    // being a smooth gradient.
    const Scene frame = exposeFrame(syntheticScene(64, 48, pattern), 0.5, 2.0, 7);
    const QString path = m_dir.filePath(QStringLiteral("round_%1.dng").arg(QString::fromLatin1(pattern)));
    QString error;
    QVERIFY2(writeFrame(path, frame, error), qPrintable(error));
    // The written file must be recognised as raw before it is read back.
    QVERIFY(korvohdr::isRawFile(path));

    korvohdr::RawFrameInfo info;
    korvohdr::RawMosaic mosaic;
    QVERIFY2(korvohdr::readRawFrame(path, info, &mosaic, error), qPrintable(error));
    QCOMPARE(info.cfaText(), QString::fromLatin1(pattern));
    QCOMPARE(mosaic.width, 64);
    QCOMPARE(mosaic.height, 48);
    // Photosites must come back bit for bit; the failing row's index is the message.
    for (int y = 0; y < 48; ++y)
        QVERIFY2(std::equal(mosaic.row(y), mosaic.row(y) + 64, frame.mosaic.row(y)), qPrintable(QString::number(y)));
    for (int k = 0; k < 4; ++k)
        QCOMPARE(info.black[size_t(k)], 512.f);
    QCOMPARE(info.white, 16383.f);
    for (int k = 0; k < 9; ++k)
        QVERIFY(std::abs(info.colorMatrix[size_t(k)] - frame.info.colorMatrix[size_t(k)]) < 1e-4f);
    for (int c = 0; c < 3; ++c)
        QVERIFY(std::abs(info.asShotNeutral[size_t(c)] - frame.info.asShotNeutral[size_t(c)]) < 1e-3f);
    const KorvoHDRExposureInfo& e = info.exposure;
    QCOMPARE(e.make(), QStringLiteral("Sony"));
    QCOMPARE(e.model(), QStringLiteral("ILCE-7RM3"));
    QVERIFY(std::abs(e.exposureTime() - 1.0 / 200) < 1e-6);
    QCOMPARE(e.fNumber(), 8.0);
    QCOMPARE(e.iso(), 100.0);
    QCOMPARE(e.captureTime(), frame.info.exposure.captureTime());
}

void TestRawMerge::mergeRecoversClippedLight_data()
{
    QTest::addColumn<bool>("real");
    QTest::addColumn<double>("errorRatio"); // most rms error allowed, against the best frame's
    QTest::addColumn<double>("nominal");    // the middle frame's recorded time over its real one
    // The gradient is clipped in the brightest frame over most of its length,
    // where the middle frame's noise is all there is.
    QTest::newRow("synthetic gradient") << false << 1.0 << 1.0;
    // On the real crop the merge must at least halve the best single frame's rms error.
    QTest::newRow("real ARW crop") << true << 0.5 << 1.0;
    // Cameras record nominal shutter times: the photosites tell the real ratio.
    QTest::newRow("real ARW crop, a nominal time 3 % off") << true << 0.5 << 1.03;
}

// Frames of a quarter, one and four times the scene's light, each with read
// noise of its own and clipped at the white level.
void TestRawMerge::mergeRecoversClippedLight()
{
    QFETCH(bool, real);
    QFETCH(double, errorRatio);
    QFETCH(double, nominal);
    Scene scene;
    QString error;
    if (real) {
        if (!haveArw())
            QSKIP("the real raw frame is not beside the project");
        // An even origin in both axes keeps the crop's pattern the same as the whole frame's.
        QVERIFY2(arwScene(QRect(2432, 320, 256, 256), scene, error), qPrintable(error));
    } else {
        scene = syntheticScene(256, 192);
    }
    const QString tag = (real ? QStringLiteral("arw") : QStringLiteral("synthetic"))
                        + (nominal != 1.0 ? QStringLiteral("-nominal") : QString());
    // The brightest frame clips where the scene is more than (16383 - 512) / 4, about 3968, above
    // black, which the gradient exceeds over much of its length.
    const double gains[3] = {0.25, 1.0, 4.0};
    std::vector<Scene> frames;
    QStringList paths;
    for (int k = 0; k < 3; ++k) {
        // Seeds 11, 12 and 13 give each frame noise of its own.
        frames.push_back(exposeFrame(scene, gains[k], 3.0, 11u + unsigned(k)));
        // Only the middle frame's recorded time is scaled, for instance 1/100 s written as
        // 1.03/100 s, while its photosites keep the true gain of 1.
        if (k == 1)
            frames.back().info.exposure.setExposureTime(frames.back().info.exposure.exposureTime() * nominal);
        paths.append(m_dir.filePath(QStringLiteral("%1_%2.dng").arg(tag).arg(k)));
        QVERIFY2(writeFrame(paths.last(), frames.back(), error), qPrintable(error));
    }
    const QString merged = m_dir.filePath(tag + QStringLiteral("_merged.dng"));
    KorvoHDRMergeReport report;
    QVERIFY2(KorvoHDRRawMerge::mergeToDng(paths, KorvoHDRMergeOptions(), merged, error, &report),
             qPrintable(error));
    // The frames are not shifted, so each offset must be zero.
    QCOMPARE(report.offsets(), QList<QPoint>(3, QPoint(0, 0)));

    korvohdr::RawFrameInfo info;
    korvohdr::RawMosaic mosaic;
    QVERIFY2(korvohdr::readRawFrame(merged, info, &mosaic, error), qPrintable(error));
    QCOMPARE(info.cfaText(), scene.info.cfaText());
    // The median frame's EXIF (exposure times are stored as rationals of floats).
    QVERIFY(std::abs(info.exposure.exposureTime() / frames[1].info.exposure.exposureTime() - 1) < 1e-6);
    // Wraps the merged mosaic with the metadata read from it, so the same helpers measure it as
    // the frames.
    Scene result{info, std::move(mosaic)};

    std::vector<bool> brightestClipped;
    for (int y = 0; y < scene.mosaic.height; ++y)
        for (int x = 0; x < scene.mosaic.width; ++x)
            brightestClipped.push_back(frames[2].mosaic.row(y)[x] >= scene.info.white);
    const long clippedCount = std::count(brightestClipped.begin(), brightestClipped.end(), true);
    // More than a thousand clipped photosites make the median below a measure of recovery over a
    // real area.
    QVERIFY(clippedCount > 1000);

    // Gain 1 is enough for the merge, since compare fits the scale anyway.
    const Errors ours = compare(scene, lightAboveBlack(result, 1.0), brightestClipped);
    double bestSingle = 1e30;
    // Each frame is divided by its own gain; the smallest rms among them is the bar the merge must
    // meet.
    for (int k = 0; k < 3; ++k)
        bestSingle = std::min(bestSingle, compare(scene, lightAboveBlack(frames[size_t(k)], gains[k]), brightestClipped).rms);
    qInfo("%s: %ld photosites clipped in the brightest frame, median error there %.3f %%; "
          "rms error %.2f against %.2f of the best single frame (%.2f)",
          qPrintable(tag), clippedCount, 100 * ours.medianWhereBrightestClipped, ours.rms, bestSingle,
          ours.rms / bestSingle);
    // Within half a percent where the brightest frame clipped.
    QVERIFY(ours.medianWhereBrightestClipped <= 0.005);
    QVERIFY(ours.rms <= errorRatio * bestSingle);

    QImage developed;
    // The merged DNG must also develop into an image with one pixel per photosite.
    QVERIFY2(KorvoHDRRawMerge::develop(merged, developed, error), qPrintable(error));
    QCOMPARE(developed.size(), QSize(scene.mosaic.width, scene.mosaic.height));
}

void TestRawMerge::exposureOrderFromRawMetadata()
{
    // Gains given out of order, 4, 0.25, 1, with no noise, so sorting by exposure time must give
    // indices 1, 2, 0.
    const Scene scene = syntheticScene(32, 32);
    const double gains[3] = {4.0, 0.25, 1.0};
    QList<KorvoHDRExposureInfo> infos;
    for (int k = 0; k < 3; ++k) {
        const QString path = m_dir.filePath(QStringLiteral("order_%1.dng").arg(k));
        QString error;
        QVERIFY2(writeFrame(path, exposeFrame(scene, gains[k], 0.0, 1), error), qPrintable(error));
        // Metadata is read from the written file, not the Scene, and must record the path it came
        // from.
        infos.append(KorvoHDRExposureInfo::fromFile(path));
        QCOMPARE(infos.last().fileName(), path);
    }
    QCOMPARE(KorvoHDRExposureInfo::darkestToBrightest(infos), QList<int>({1, 2, 0}));

    if (!haveArw())
        QSKIP("the real raw frame is not beside the project");
    const KorvoHDRExposureInfo arw = KorvoHDRExposureInfo::fromFile(arwPath());
    QCOMPARE(arw.make(), QStringLiteral("Sony"));
    QCOMPARE(arw.model(), QStringLiteral("ILCE-7RM3"));
    // Metadata read from the real frame must match the settings it was shot with.
    QVERIFY(std::abs(arw.exposureTime() - 1.0 / 640) < 1e-6);
    QVERIFY(std::abs(arw.fNumber() - 6.3) < 1e-4);
    QCOMPARE(arw.iso(), 3200.0);
    QVERIFY(arw.hasCaptureTime());
}

void TestRawMerge::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // Each row pairs a kind of bad input with a piece of the message it must produce; the message
    // must also name the bad file, and the empty piece of the last row is contained in any
    // message.
    QTest::newRow("truncated DNG") << "truncated-dng" << "damaged or truncated";
    QTest::newRow("not raw at all") << "text" << "not a camera raw file";
    QTest::newRow("truncated ARW") << "truncated-arw" << "truncated";
    QTest::newRow("unknown camera") << "unknown-camera" << "does not know the camera";
    QTest::newRow("raw mixed with JPEG") << "jpeg" << "not a camera raw file";
    QTest::newRow("different cameras") << "camera" << "one camera";
    QTest::newRow("different sizes") << "size" << "photosites, but";
    QTest::newRow("different patterns") << "pattern" << "colour filter pattern is BGGR";
    QTest::newRow("linear DNG") << "linear" << "linear (demosaiced)";
    QTest::newRow("no exposure time") << "no-time" << "no exposure time";
    QTest::newRow("output is an input") << "over-input" << "";
}

void TestRawMerge::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // A subdirectory per row, so the file count at the end sees only this row's files.
    const QDir dir(m_dir.filePath(kind));
    QVERIFY(QDir().mkpath(dir.path()));
    QString error;
    const QString good = dir.filePath(QStringLiteral("good.dng"));
    // A valid frame that every row pairs with the bad one.
    QVERIFY2(writeFrame(good, exposeFrame(syntheticScene(64, 48), 1.0, 2.0, 3), error), qPrintable(error));
    QString bad = dir.filePath(QStringLiteral("bad.dng"));
    if (kind == QLatin1String("truncated-dng")) {
        // The first half of a valid DNG.
        QVERIFY(truncateCopy(good, bad, 0.5));
    } else if (kind == QLatin1String("text")) {
        // Plain text under a raw extension, so the merge must judge the content, not the name.
        bad = dir.filePath(QStringLiteral("bad.CR2"));
        QFile text(bad);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a raw file, whatever the name says\n");
    } else if (kind == QLatin1String("truncated-arw")) {
        // The header is whole, the compressed photosites end early.
        if (!haveArw())
            QSKIP("the real raw frame is not beside the project");
        // good becomes a link to the real frame, so both inputs come from the same camera and only
        // the truncation of the copy sets them apart.
        QVERIFY(QFile::remove(good));
        QVERIFY(QFile::link(arwPath(), good));
        bad = dir.filePath(QStringLiteral("bad.ARW"));
        QVERIFY(truncateCopy(arwPath(), bad, 0.6));
    } else if (kind == QLatin1String("unknown-camera")) {
        Scene s = syntheticScene(64, 48);
        s.info.exposure.setMake(QStringLiteral("Korvo"));
        s.info.exposure.setModel(QStringLiteral("Imaginary Z1"));
        // A zero matrix together with an invented make and model.
        s.info.colorMatrix.fill(0.f);
        QVERIFY(writeFrame(bad, s, error));
    } else if (kind == QLatin1String("jpeg")) {
        bad = dir.filePath(QStringLiteral("bad.jpg"));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        QVERIFY(picture.save(bad));
    } else if (kind == QLatin1String("camera")) {
        // Same size and pattern as good, another model.
        QVERIFY(writeFrame(bad, syntheticScene(64, 48, "RGGB", QStringLiteral("ILCE-7M3")), error));
    } else if (kind == QLatin1String("size")) {
        // Two rows taller than good.
        QVERIFY(writeFrame(bad, syntheticScene(64, 50), error));
    } else if (kind == QLatin1String("pattern")) {
        QVERIFY(writeFrame(bad, syntheticScene(64, 48, "BGGR"), error));
    } else if (kind == QLatin1String("linear")) {
        QVERIFY(writeLinearDng(bad));
    } else if (kind == QLatin1String("over-input")) {
        // A valid, brighter frame; the output below is this same file, so the merge must refuse to
        // write over one of its inputs.
        QVERIFY(writeFrame(bad, exposeFrame(syntheticScene(64, 48), 4.0, 2.0, 5), error));
    } else if (kind == QLatin1String("no-time")) {
        Scene s = syntheticScene(64, 48);
        // Starting from a default exposure info, only make and model are set before writing.
        s.info.exposure = KorvoHDRExposureInfo();
        s.info.exposure.setMake(QStringLiteral("Sony"));
        s.info.exposure.setModel(QStringLiteral("ILCE-7RM3"));
        QVERIFY(writeFrame(bad, s, error));
    }

    // An output that exists stays as it was.
    const QString output = dir.filePath(kind == QLatin1String("over-input") ? QStringLiteral("bad.dng")
                                                                            : QStringLiteral("merged.dng"));
    // The output exists only in the over-input case, where its bytes are kept; otherwise a file
    // holding "old" is created so there is something the merge must leave untouched.
    const QByteArray before = QFile::exists(output) ? fileBytes(output) : QByteArray("old");
    if (!QFile::exists(output)) {
        QFile old(output);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    error.clear();
    // The merge must fail on the pair, with the good frame first.
    QVERIFY(!KorvoHDRRawMerge::mergeToDng({good, bad}, KorvoHDRMergeOptions(), output, error));
    QVERIFY2(error.contains(bad), qPrintable(error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(fileBytes(output), before);
    // No stray or temporary file may remain: good, bad and output make three, or two when the
    // output is the bad file itself.
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden).size(), kind == QLatin1String("over-input") ? 2 : 3);
}

QTEST_GUILESS_MAIN(TestRawMerge)
#include "tst_raw_merge.moc"
