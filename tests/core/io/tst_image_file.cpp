// Pictures read as the camera meant them and written with their metadata and
// colour profile: JPEG through libjpeg-turbo, the rest through Qt.

#include "common/real_brackets.h"

#include <KorvoHDRImageFile.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QColorSpace>
#include <QtTest/QtTest>

#include <exiv2/exiv2.hpp>

namespace {

// A picture whose every pixel differs, so that a turn or mirror shows.
QImage gradient(int width, int height)
{
    // Red follows x, green follows y and blue is x*y wrapped to a byte, so for the 64×48 picture
    // red is distinct in every column (step above 1, e.g. 32*255/64 = 127 at x = 32) and green in
    // every row; any turn, mirror or row slip then changes the comparison.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, (x * y) % 256));
    return image;
}

// Encodes into memory through a QBuffer, so that tests can cut or overwrite the bytes before any
// file exists; a quality of -1 leaves the choice to Qt's encoder default.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written; a short write counts as failure,
    // so the callers' QVERIFYs catch a partly written fixture.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::unique_ptr<Exiv2::Image> openMetadata(const QString& path)
{
    // The factory only opens the file, so readMetadata must run before the data blocks are used;
    // releasing into a std::unique_ptr gives callers one ownership type whatever pointer type the
    // factory returns.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    return std::unique_ptr<Exiv2::Image>(image.release());
}

std::string exifText(const Exiv2::ExifData& exif, const char* key)
{
    // A missing key gives the text <absent> rather than an empty string, so a failing QCOMPARE
    // shows what is wrong instead of comparing against nothing.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("<absent>") : it->toString();
}

// A camera's JPEG: turned by its EXIF orientation, with artist, copyright,
// camera, date and an embedded thumbnail.
QString cameraJpeg(const QTemporaryDir& dir, int orientation = 6)
{
    // The pixels are a 64×48 gradient at quality 95; an empty path is returned when the file
    // cannot be written, and the caller's read then fails.
    const QString path = dir.filePath(QStringLiteral("camera.jpg"));
    if (!writeBytes(path, encoded(gradient(64, 48), "JPEG", 95)))
        return QString();
    // The file is reopened and its existing metadata read first, so the tags below are added to
    // what the encoder wrote instead of replacing it.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = std::string("Canon");
    exif["Exif.Image.Model"] = std::string("Canon EOS 5D Mark IV");
    exif["Exif.Image.Artist"] = std::string("Ada Lovelace");
    exif["Exif.Image.Copyright"] = std::string("(c) 2024 Ada Lovelace");
    // The caller's orientation (6 by default); the reader is expected to turn the pixels by it,
    // and metadataIsCopied expects the writer to store 1 afterwards.
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2024:05:17 18:42:07");
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    // These describe the unturned 64×48 pixels; after a read with orientation 6 and a write,
    // metadataIsCopied expects them swapped to 48 and 64.
    exif["Exif.Photo.PixelXDimension"] = uint32_t(64);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(48);
    // A 16×12 thumbnail of the same gradient, unturned; metadataIsCopied checks that the written
    // file carries none.
    const QByteArray thumbnail = encoded(gradient(16, 12), "JPEG");
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()),
                                            long(thumbnail.size()));
    image->iptcData()["Iptc.Application2.Byline"] = std::string("Ada Lovelace");
    image->xmpData()["Xmp.dc.creator"] = std::string("Ada Lovelace");
    // XMP holds its own orientation, fixed at 6 whatever the EXIF value, so the written XMP is
    // checked apart from the EXIF.
    image->xmpData()["Xmp.tiff.Orientation"] = std::string("6");
    // Writes the EXIF, IPTC and XMP blocks back into the JPEG together; none of the changes above
    // reach the file before this.
    image->writeMetadata();
    return path;
}

} // namespace

// Each slot ending in _data fills the table of the slot with the same name without it, and QtTest
// runs that slot once per row.
class TestImageFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jpegDecodesAsQtDoes();
    void orientationIsApplied_data();
    void orientationIsApplied();
    void damagedJpegIsRefused_data();
    void damagedJpegIsRefused();
    void readIntoAFrameDoneWith_data();
    void readIntoAFrameDoneWith();
    void metadataIsCopied_data();
    void metadataIsCopied();
    void metadataFailureIsOnlyAWarning();
    void colourProfileSurvives_data();
    void colourProfileSurvives();
    void sixteenBitRoundTrip_data();
    void sixteenBitRoundTrip();
    void sixteenBitNeedsAFormatThatHoldsIt();
};

void TestImageFile::jpegDecodesAsQtDoes()
{
    // libjpeg-turbo behind both: the same pixels, so that a merge of JPEGs
    // gives the bits it always gave.
    QStringList paths;
    // The first file of each real bracket set, kept only when its name contains .jp in any case;
    // with no sets, only the generated file below is checked.
    for (const QString& set : realBracketSets())
        paths += realBracketFiles(set).mid(0, 1).filter(QStringLiteral(".jp"), Qt::CaseInsensitive);
    QTemporaryDir dir;
    const QString generated = dir.filePath(QStringLiteral("generated.jpg"));
    // 301×203 lies off the MCU grid in both directions, so partial blocks at the right and bottom
    // edges are decoded too.
    QVERIFY(writeBytes(generated, encoded(gradient(301, 203), "JPEG", 90)));
    paths.append(generated);
    for (const QString& path : paths) {
        QImage ours;
        QString error;
        QVERIFY2(KorvoHDRImageFile::read(path, ours, error), qPrintable(error));
        QImageReader reader(path);
        // Qt's reader applies the EXIF orientation only with auto-transform on, and
        // KorvoHDRImageFile::read turns the pixels, so both sides must do the same.
        reader.setAutoTransform(true);
        // Qt may decode to another pixel format, and QImage equality also compares formats, so the
        // reference is brought to RGB32 first.
        const QImage qt = reader.read().convertToFormat(QImage::Format_RGB32);
        // The read result must already be RGB32, not merely convertible to it.
        QCOMPARE(ours.format(), QImage::Format_RGB32);
        QVERIFY2(ours == qt, qPrintable(path));
    }
}

void TestImageFile::orientationIsApplied_data()
{
    QTest::addColumn<int>("orientation");
    // All eight EXIF orientation values: 1 to 4 keep the axes, 5 to 8 swap them.
    for (int o = 1; o <= 8; ++o)
        QTest::addRow("orientation %d", o) << o;
}

void TestImageFile::orientationIsApplied()
{
    QFETCH(int, orientation);
    QTemporaryDir dir;
    const QString path = cameraJpeg(dir, orientation);
    QImage ours;
    QString error;
    QVERIFY2(KorvoHDRImageFile::read(path, ours, error), qPrintable(error));
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QCOMPARE(ours, reader.read().convertToFormat(QImage::Format_RGB32));
    // Orientations 5 to 8 transpose the picture, so the 64×48 source reads as 48 wide; 1 to 4 keep
    // 64.
    QCOMPARE(ours.width(), orientation >= 5 ? 48 : 64);
}

void TestImageFile::damagedJpegIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each row below damages one 256×256 quality-90 file in a different place.
    const QByteArray whole = encoded(gradient(256, 256), "JPEG", 90);
    // Start of scan: FFDA, a 2-byte length, then the entropy-coded data.
    const qsizetype scan = whole.indexOf(QByteArray::fromHex("ffda"));
    // The two length bytes are big-endian and count themselves plus the scan header, so scan + 2 +
    // headerLength is the first entropy-coded byte; a three-component scan header has length 12,
    // putting the data 14 bytes after FFDA.
    const int headerLength = (uchar(whole[scan + 2]) << 8) | uchar(whole[scan + 3]);
    QTest::newRow("cut in half") << whole.left(whole.size() / 2);
    // Ends exactly where the entropy-coded data would begin: the headers are complete but no
    // pixels are coded.
    QTest::newRow("cut after the scan header") << whole.left(scan + 2 + headerLength);
    // Halfway to the start of scan, inside the tables and frame header.
    QTest::newRow("cut in the header") << whole.left(scan / 2);
    QByteArray corrupt = whole;
    // Bytes 40 to 399 after FFDA lie in the coded data; the file keeps its length, so only the
    // decoder's own checks can reject it.
    for (qsizetype i = scan + 40; i < scan + 400; ++i)
        corrupt[i] = char(0x55);
    QTest::newRow("corrupt data") << corrupt;
}

void TestImageFile::damagedJpegIsRefused()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.jpg"));
    QVERIFY(writeBytes(path, bytes));
    QImage image;
    QString error;
    // Failure must put the path and ': ' before the reason and leave the output image null rather
    // than partly decoded.
    QVERIFY(!KorvoHDRImageFile::read(path, image, error));
    QVERIFY2(error.startsWith(path + QStringLiteral(": ")), qPrintable(error));
    QVERIFY(image.isNull());
    // readData takes the bytes directly, a depth of 8 and a name that the error must start with in
    // place of a path.
    QVERIFY(!KorvoHDRImageFile::readData(bytes, image, error, 8, QStringLiteral("bytes.jpg")));
    QVERIFY2(error.startsWith(QStringLiteral("bytes.jpg: ")), qPrintable(error));
}

// A frame is reused only when it has the file's size and no other QImage shares its pixels:
// another size needs new memory, and writing into shared pixels would change the other image.
void TestImageFile::readIntoAFrameDoneWith_data()
{
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("memoryReused");
    QTest::newRow("same size") << QSize(301, 203) << false << true;
    QTest::newRow("other size") << QSize(203, 301) << false << false;
    QTest::newRow("shared with another image") << QSize(301, 203) << true << false;
}

void TestImageFile::readIntoAFrameDoneWith()
{
    QFETCH(QSize, frameSize);
    QFETCH(bool, shared);
    QFETCH(bool, memoryReused);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frame.jpg"));
    QVERIFY(writeBytes(path, encoded(gradient(301, 203), "JPEG", 90)));
    QImage plain;
    QString error;
    QVERIFY2(KorvoHDRImageFile::read(path, plain, error), qPrintable(error));

    // Fill, colour space and resolution all differ from what the file carries, so a result that
    // kept any of them fails the comparisons below.
    QImage frame(frameSize, QImage::Format_RGB32);
    frame.fill(Qt::magenta);
    frame.setColorSpace(QColorSpace(QColorSpace::DisplayP3)); // what the earlier file carried
    frame.setDotsPerMeterX(1234);
    // When shared, other holds a second reference to the frame's pixel data, so the frame's buffer
    // is not its own alone when handed over.
    const QImage other = shared ? frame : QImage();
    // constBits does not detach, so this is the address of the frame's buffer before it is moved
    // into read.
    const uchar* memory = frame.constBits();
    QImage image;
    // The frame is moved in as memory read may decode into; only image is checked afterwards.
    QVERIFY2(KorvoHDRImageFile::read(path, image, error, 8, std::move(frame)), qPrintable(error));
    QCOMPARE(image, plain);
    // Equal addresses show the buffer was reused; the table row says whether it should have been.
    QCOMPARE(image.constBits() == memory, memoryReused);
    // Colour space and resolution must come from the file, not from the frame, even when its
    // memory was reused.
    QCOMPARE(image.colorSpace(), plain.colorSpace());
    QCOMPARE(image.dotsPerMeterX(), plain.dotsPerMeterX());
    // Reading must have detached rather than written through the shared buffer, so the other image
    // is still magenta at its first pixel.
    if (shared) // the other image keeps its pixels
        QCOMPARE(other.pixel(0, 0), QColor(Qt::magenta).rgb());

    // A damaged file leaves the image as it was.
    const QString damaged = dir.filePath(QStringLiteral("damaged.jpg"));
    // Half of the same encoding: a file that fails partway through decoding.
    const QByteArray bytes = encoded(gradient(301, 203), "JPEG", 90);
    QVERIFY(writeBytes(damaged, bytes.left(bytes.size() / 2)));
    QImage reused(frameSize, QImage::Format_RGB32);
    // A failed read, even with a frame of the right size offered, must leave image holding the
    // picture decoded above.
    QVERIFY(!KorvoHDRImageFile::read(damaged, image, error, 8, std::move(reused)));
    QCOMPARE(image, plain);
}

// 16-bit rows only for PNG and TIFF, the formats here that store that depth.
void TestImageFile::metadataIsCopied_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("depth");
    QTest::newRow("jpeg") << "jpg" << 8;
    QTest::newRow("png") << "png" << 8;
    QTest::newRow("png 16") << "png" << 16;
    QTest::newRow("tiff") << "tif" << 8;
    QTest::newRow("tiff 16") << "tif" << 16;
    QTest::newRow("webp") << "webp" << 8;
}

void TestImageFile::metadataIsCopied()
{
    QFETCH(QString, suffix);
    QFETCH(int, depth);
    QTemporaryDir dir;
    // The source carries orientation 6, so its 64×48 pixels read as 48×64.
    const QString source = cameraJpeg(dir);
    QImage picture;
    QString error;
    QVERIFY2(KorvoHDRImageFile::read(source, picture, error), qPrintable(error));
    const QString path = dir.filePath(QStringLiteral("result.") + suffix);
    KorvoHDRImageWriteOptions options;
    // Metadata comes from the camera file, as the decoded picture carries none of its own.
    options.setMetadataSource(source);
    options.setDepth(depth);
    options.setSoftware(QStringLiteral("KorvoHDR test"));
    QString warning;
    // The warning string lets write report a metadata problem without failing; here none is
    // expected.
    QVERIFY2(KorvoHDRImageFile::write(path, picture, options, error, &warning), qPrintable(error));
    QVERIFY2(warning.isEmpty(), qPrintable(warning));

    auto written = openMetadata(path);
    const Exiv2::ExifData& exif = written->exifData();
    // The pixels were already turned when read, so the written orientation is 1 and a viewer does
    // not turn them a second time.
    QCOMPARE(exifText(exif, "Exif.Image.Orientation"), std::string("1"));
    QCOMPARE(exifText(exif, "Exif.Image.Artist"), std::string("Ada Lovelace"));
    QCOMPARE(exifText(exif, "Exif.Image.Copyright"), std::string("(c) 2024 Ada Lovelace"));
    QCOMPARE(exifText(exif, "Exif.Image.Model"), std::string("Canon EOS 5D Mark IV"));
    QCOMPARE(exifText(exif, "Exif.Photo.DateTimeOriginal"), std::string("2024:05:17 18:42:07"));
    // Software takes the option's value, while the other tags keep the camera file's text.
    QCOMPARE(exifText(exif, "Exif.Image.Software"), std::string("KorvoHDR test"));
    // The dimensions follow the turned 48×64 pixels, not the source's stored 64 and 48.
    QCOMPARE(exifText(exif, "Exif.Photo.PixelXDimension"), std::string("48"));
    QCOMPARE(exifText(exif, "Exif.Photo.PixelYDimension"), std::string("64"));
    // The thumbnail is dropped: copying it yields an empty buffer.
    QCOMPARE(Exiv2::ExifThumbC(exif).copy().size_, 0L);
    QCOMPARE(written->xmpData()["Xmp.tiff.Orientation"].toString(), std::string("1"));
    QCOMPARE(written->xmpData()["Xmp.dc.creator"].toString(), std::string("Ada Lovelace"));
    // IPTC is checked for every format but WebP.
    if (suffix != QLatin1String("webp"))
        QCOMPARE(written->iptcData()["Iptc.Application2.Byline"].toString(), std::string("Ada Lovelace"));

    // The metadata went in beside the pixels, not over them.
    QImage back;
    // Reading back at the written depth shows the metadata blocks did not damage the image data.
    QVERIFY2(KorvoHDRImageFile::read(path, back, error, depth), qPrintable(error));
    QCOMPARE(back.size(), picture.size());
    // Only PNG and TIFF are lossless, so only they must return the exact pixels; JPEG and WebP are
    // held to the size.
    if (suffix == QLatin1String("png") || suffix == QLatin1String("tif"))
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), picture);
}

// A metadata source that is not an image must not stop the write: it succeeds, the warning names
// the source file, and the result reads back at 40×30.
void TestImageFile::metadataFailureIsOnlyAWarning()
{
    QTemporaryDir dir;
    const QString notAPicture = dir.filePath(QStringLiteral("notes.txt"));
    QVERIFY(writeBytes(notAPicture, "not a picture at all"));
    const QString path = dir.filePath(QStringLiteral("result.jpg"));
    KorvoHDRImageWriteOptions options;
    options.setMetadataSource(notAPicture);
    QString error;
    QString warning;
    QVERIFY2(KorvoHDRImageFile::write(path, gradient(40, 30), options, error, &warning), qPrintable(error));
    QVERIFY2(warning.contains(notAPicture), qPrintable(warning));
    QImage back;
    QVERIFY2(KorvoHDRImageFile::read(path, back, error), qPrintable(error));
    QCOMPARE(back.size(), QSize(40, 30));
}

void TestImageFile::colourProfileSurvives_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("withMetadata");
    // Each format is written with default options and again with metadata copied from a camera
    // JPEG, so the profile must survive either path.
    for (const char* suffix : {"jpg", "png", "tif", "webp"}) {
        QTest::addRow("%s", suffix) << QString::fromLatin1(suffix) << false;
        QTest::addRow("%s with metadata", suffix) << QString::fromLatin1(suffix) << true;
    }
}

void TestImageFile::colourProfileSurvives()
{
    QFETCH(QString, suffix);
    QFETCH(bool, withMetadata);
    QTemporaryDir dir;
    // A Display P3 gradient; the first write and read show that a file written with default
    // options brings the profile back.
    QImage p3 = gradient(32, 24);
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QString input = dir.filePath(QStringLiteral("iphone.") + suffix);
    QString error;
    QVERIFY2(KorvoHDRImageFile::write(input, p3, KorvoHDRImageWriteOptions(), error), qPrintable(error));
    QImage read;
    QVERIFY2(KorvoHDRImageFile::read(input, read, error), qPrintable(error));
    QCOMPARE(read.colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    KorvoHDRImageWriteOptions options;
    if (withMetadata)
        options.setMetadataSource(cameraJpeg(dir));
    const QString output = dir.filePath(QStringLiteral("result.") + suffix);
    QVERIFY2(KorvoHDRImageFile::write(output, read, options, error), qPrintable(error));
    QImage back;
    QVERIFY2(KorvoHDRImageFile::read(output, back, error), qPrintable(error));
    QCOMPARE(back.colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    // A picture without a profile gets none.
    QVERIFY2(KorvoHDRImageFile::write(output, gradient(8, 8), options, error), qPrintable(error));
    QVERIFY2(KorvoHDRImageFile::read(output, back, error), qPrintable(error));
    QVERIFY(!back.colorSpace().isValid());
}

void TestImageFile::sixteenBitRoundTrip_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("tiff") << "tiff";
    QTest::newRow("png") << "png";
}

void TestImageFile::sixteenBitRoundTrip()
{
    QFETCH(QString, suffix);
    // RGBX64 at 300×7 with channels across the whole 16-bit range, so a writer that fell back to 8
    // bits fails the comparison; at x = 299, y = 0 the pixel is (63089, 36532, 0).
    QImage deep(300, 7, QImage::Format_RGBX64);
    for (int y = 0; y < deep.height(); ++y) {
        QRgba64* row = reinterpret_cast<QRgba64*>(deep.scanLine(y));
        for (int x = 0; x < deep.width(); ++x)
            row[x] = QRgba64::fromRgba64(quint16(x * 211 + y), quint16(65535 - x * 97), quint16(x * y * 31), 65535);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deep.") + suffix);
    KorvoHDRImageWriteOptions options;
    // Depth 16 keeps 16 bits per channel; reading with 16 must then give back RGBX64 with every
    // sample equal.
    options.setDepth(16);
    QString error;
    QVERIFY2(KorvoHDRImageFile::write(path, deep, options, error), qPrintable(error));
    QImage back;
    QVERIFY2(KorvoHDRImageFile::read(path, back, error, 16), qPrintable(error));
    QCOMPARE(back.format(), QImage::Format_RGBX64);
    QCOMPARE(back, deep);
}

void TestImageFile::sixteenBitNeedsAFormatThatHoldsIt()
{
    // canWrite judges the suffix without regard to case: TIFF and PNG hold 16 bits, JPEG and WebP
    // do not.
    QVERIFY(KorvoHDRImageFile::canWrite(QStringLiteral("a.tif"), 16));
    QVERIFY(KorvoHDRImageFile::canWrite(QStringLiteral("a.PNG"), 16));
    QVERIFY(!KorvoHDRImageFile::canWrite(QStringLiteral("a.jpg"), 16));
    QVERIFY(!KorvoHDRImageFile::canWrite(QStringLiteral("a.webp"), 16));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    KorvoHDRImageWriteOptions options;
    options.setDepth(16);
    QString error;
    // A 16-bit write to a JPEG path fails without creating anything: the error mentions the depth
    // and no file exists afterwards.
    QVERIFY(!KorvoHDRImageFile::write(path, gradient(4, 4), options, error));
    QVERIFY2(error.contains(QStringLiteral("16 bits")), qPrintable(error));
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestImageFile)
#include "tst_image_file.moc"
