// Decoding a JPEG band by band (the scanline decoder, for work done while the
// rows are in the cache) gives the bytes tjDecompress2 gives, refuses what it
// refuses, and the alignment prepared from the bands is the one prepared from
// the whole decoded picture.

#include "core/align/prepared_pyramids.h"
#include "core/common/mtb_search.h"
#include "core/io/jpeg_codec.h"

#include <KorvoHDRImageFile.h>
#include <KorvoHDRSceneSignature.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <turbojpeg.h>

namespace {

// Shapes, shading and fine noise: every MCU holds real coefficients.
QImage scene(int width, int height, int seed)
{
    // Outside a disc of value 230, red is a horizontal ramp offset by seed × 5; green is a
    // vertical ramp XORed with noise; blue wraps with & 0xFF. For 1203×805 the disc is centred at
    // (401, 402) with squared radius 805²/9 = 72002.
    QImage image(width, height, QImage::Format_RGB32);
    // Each seed starts the linear congruential noise at a different state, so scenes with
    // different seeds differ in their noise as well as their offset.
    quint32 noise = quint32(seed) * 2654435761u + 1u;
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give noise from 0 to 15.
            const int n = int(noise >> 28);
            const bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2)
                              < height * height / 9;
            const int v = disc ? 230 : (x * 200) / width + seed * 5;
            // std::min caps the channels at 255: with seed 9 at the right edge v is 199 + 45 =
            // 244, and noise up to 15 pushes it past 255.
            row[x] = qRgb(std::min(255, v + n), std::min(255, (y * 255) / height ^ n),
                          std::min(255, (v + x / 7) & 0xFF));
        }
    }
    return image;
}

// Every eighth row (those the threshold's first guess samples) bright, the
// others dark with a little noise: the guess is far from the threshold.
QImage misleadingScene(int width, int height)
{
    // The scene only supplies noise here: the low three bits of its red channel add 0 to 7 to the
    // dark rows.
    QImage image = scene(width, height, 3);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Rows with y divisible by 8 are 235, the rest grey between 20 and 27.
            const int v = y % 8 == 0 ? 235 : 20 + (qRed(row[x]) & 7);
            row[x] = qRgb(v, v, v);
        }
    }
    return image;
}

// Encodes at a fixed quality of 88 with the given subsampling and flags; grey pictures become
// 8-bit greyscale encoded as one component, ignoring samp. An empty array means compression
// failed.
QByteArray encodedWith(const QImage& image, int samp, int flags, bool grey = false)
{
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    const QImage source = grey ? image.convertToFormat(QImage::Format_Grayscale8) : image;
    if (tjCompress2(handle, source.constBits(), source.width(), int(source.bytesPerLine()),
                    source.height(), grey ? TJPF_GRAY : TJPF_BGRX, &buffer, &size,
                    grey ? TJSAMP_GRAY : samp, 88, flags) == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

JpegDecodeResult decoded(const QByteArray& bytes, bool byRows, QImage& image, QString& reason,
                         int* bands = nullptr)
{
    int lastRow = 0;
    bool inOrder = true;
    // Each band must start where the previous one ended and hold at least one row; bands counts
    // them when asked.
    const JpegRowsDone rowsDone = [&](const JpegRows& rows) {
        inOrder = inOrder && rows.y0 == lastRow && rows.y1 > rows.y0;
        lastRow = rows.y1;
        if (bands)
            ++*bands;
    };
    // The callback is passed only for byRows, so the same decodeJpeg call gives the whole-picture
    // reference.
    const JpegDecodeResult result =
        decodeJpeg(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), qint64(1) << 30,
                   image, reason, nullptr, byRows ? &rowsDone : nullptr);
    // The bands must also end at the picture's height: bands [0,16) and [16,32) for a 40-row
    // picture leave lastRow at 32 and clear the image.
    if (byRows && result == JpegDecodeResult::Decoded && (!inOrder || lastRow != image.height()))
        image = QImage(); // the bands did not cover the picture once, top to bottom
    return result;
}

// Compares the level count and each level's size, threshold and counted value; an empty pyramid
// never matches, so a preparation that produced nothing cannot pass.
bool samePyramids(const BitPyramid& a, const BitPyramid& b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].width != b[k].width || a[k].height != b[k].height || a[k].threshold != b[k].threshold
            || a[k].counted != b[k].counted)
            return false;
    }
    return true;
}

} // namespace

class TestJpegRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameBytesAsWholeDecode_data();
    void sameBytesAsWholeDecode();
    void damagedFileRefused();
    void alignmentPreparedFromBands_data();
    void alignmentPreparedFromBands();
};

// Each chroma subsampling, a progressive file, greyscale and a single row, with sizes off the MCU
// grid.
void TestJpegRows::sameBytesAsWholeDecode_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("subsampling");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("grey");
    QTest::newRow("4:2:0") << QSize(640, 480) << int(TJSAMP_420) << 0 << false;
    QTest::newRow("4:2:0, odd size") << QSize(333, 251) << int(TJSAMP_420) << 0 << false;
    QTest::newRow("4:2:2") << QSize(301, 97) << int(TJSAMP_422) << 0 << false;
    QTest::newRow("4:4:4") << QSize(129, 65) << int(TJSAMP_444) << 0 << false;
    QTest::newRow("progressive") << QSize(250, 170) << int(TJSAMP_420) << int(TJFLAG_PROGRESSIVE) << false;
    QTest::newRow("grey") << QSize(200, 150) << int(TJSAMP_GRAY) << 0 << true;
    QTest::newRow("one row") << QSize(77, 1) << int(TJSAMP_420) << 0 << false;
}

void TestJpegRows::sameBytesAsWholeDecode()
{
    QFETCH(QSize, size);
    QFETCH(int, subsampling);
    QFETCH(int, flags);
    QFETCH(bool, grey);
    const QByteArray bytes = encodedWith(scene(size.width(), size.height(), 3), subsampling, flags, grey);
    QVERIFY(!bytes.isEmpty());
    QImage whole, byRows;
    QString reason;
    int bands = 0;
    // The whole decode is the reference; the band decode must also succeed and cover every row
    // once.
    QCOMPARE(decoded(bytes, false, whole, reason), JpegDecodeResult::Decoded);
    QCOMPARE(decoded(bytes, true, byRows, reason, &bands), JpegDecodeResult::Decoded);
    QVERIFY(!byRows.isNull());
    QCOMPARE(byRows.format(), whole.format());
    QCOMPARE(byRows.size(), whole.size());
    QVERIFY(bands >= 1);
    // Compares the first width × 4 bytes of each row, leaving any padding at the end of the
    // scanlines out.
    for (int y = 0; y < whole.height(); ++y)
        QVERIFY2(memcmp(whole.constScanLine(y), byRows.constScanLine(y), size_t(whole.width()) * 4) == 0,
                 qPrintable(QStringLiteral("row %1").arg(y)));
}

void TestJpegRows::damagedFileRefused()
{
    // A 320×240 4:2:0 file, damaged two ways below.
    const QByteArray bytes = encodedWith(scene(320, 240, 5), TJSAMP_420, 0);
    // Cut short (the decoder warns of missing data) and with entropy data
    // overwritten (it warns of corrupt data): refused either way, as before.
    QByteArray corrupt = bytes;
    for (qsizetype i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i)
        corrupt[i] = char(0xFF);
    // Cut at two thirds, and with 64 bytes from the middle overwritten; the band decode must match
    // the whole decode's refusal, give a reason and leave the image null.
    for (const QByteArray& damaged : {bytes.left(bytes.size() * 2 / 3), corrupt}) {
        QImage whole, byRows;
        QString wholeReason, rowsReason;
        const JpegDecodeResult expected = decoded(damaged, false, whole, wholeReason);
        QCOMPARE(expected, JpegDecodeResult::Refused);
        QCOMPARE(decoded(damaged, true, byRows, rowsReason), expected);
        QVERIFY(!rowsReason.isEmpty());
        QVERIFY(byRows.isNull());
    }
}

void TestJpegRows::alignmentPreparedFromBands_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("fromData");
    QTest::addColumn<bool>("signature");
    QTest::addColumn<bool>("misleading");
    QTest::newRow("JPEG file") << "jpg" << false << false << false;
    QTest::newRow("JPEG bytes") << "jpg" << true << false << false;
    QTest::newRow("JPEG file, with its scene signature") << "jpg" << false << true << false;
    QTest::newRow("PNG file (prepared from the whole picture)") << "png" << false << false << false;
    // Level 0 is packed with the sample's threshold while the window is
    // counted, and packed again when the picture's threshold is another.
    QTest::newRow("JPEG file, the sampled rows misleading") << "jpg" << false << true << true;
}

void TestJpegRows::alignmentPreparedFromBands()
{
    QFETCH(QString, format);
    QFETCH(bool, fromData);
    QFETCH(bool, signature);
    QFETCH(bool, misleading);
    QTemporaryDir dir;
    // Large enough to be reduced for the scene signature, odd enough not to
    // fill whole words and MCUs.
    const QString path = dir.filePath(QStringLiteral("frame.") + format);
    // Saved through Qt, which picks the format from the suffix; quality 90 applies to JPEG.
    QVERIFY((misleading ? misleadingScene(1203, 805) : scene(1203, 805, 9)).save(path, nullptr, 90));

    QImage plain;
    QString error;
    // The plain read is the reference for both the pixels and the pyramid.
    QVERIFY2(KorvoHDRImageFile::read(path, plain, error), qPrintable(error));
    QImage prepared;
    KorvoHDRSceneSignature scene;
    if (signature) {
        // Three entry points: the scene signature reader, reading from bytes with the path as
        // name, and reading from a file.
        scene = KorvoHDRSceneSignature::readPreparingAlignment(path, prepared, error);
        QVERIFY2(!scene.isNull(), qPrintable(error));
    } else if (fromData) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(KorvoHDRImageFile::readDataPreparingAlignment(file.readAll(), prepared, error, 8, path),
                 qPrintable(error));
    } else {
        QVERIFY2(KorvoHDRImageFile::readPreparingAlignment(path, prepared, error), qPrintable(error));
    }
    // Preparing alignment must not change the decoded pixels.
    QCOMPARE(prepared, plain);
    const int levels = alignmentLevels(plain.width(), plain.height());
    // The pyramid made while decoding is taken from prepared; the reference is prepared from the
    // plain picture afterwards and taken the same way.
    const BitPyramid fromBands = takePreparedPyramid(prepared, levels);
    QVERIFY(!fromBands.empty());
    preparePyramid(plain, levels);
    QVERIFY(samePyramids(fromBands, takePreparedPyramid(plain, levels)));
    if (signature) {
        // The signature gathered while reading must match one built from the whole picture, in
        // lightness and in its difference to a copy moved by 9 columns and 4 rows.
        const KorvoHDRSceneSignature whole = KorvoHDRSceneSignature::fromDecodedFile(plain);
        QCOMPARE(scene.lightness(), whole.lightness());
        const KorvoHDRSceneSignature moved =
            KorvoHDRSceneSignature::fromDecodedFile(plain.copy(QRect(9, 4, plain.width(), plain.height())));
        QCOMPARE(scene.difference(moved), whole.difference(moved));
    }
}

QTEST_GUILESS_MAIN(TestJpegRows)
#include "tst_jpeg_rows.moc"
