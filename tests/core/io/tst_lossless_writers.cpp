// PNG and TIFF compressed on every core: the files decode to the pixels Qt's
// own writers store, hold one valid compressed stream, keep the metadata and
// colour profile, and a write that fails leaves nothing behind.

#include <KorvoHDRImageFile.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtGui/QColorSpace>
#include <QtGui/QImageWriter>
#include <QtTest/QtTest>

#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// A photograph-like picture: smooth shading, fine noise, and a flat band
// (sky, a black border) that compresses as runs. Tall enough to be cut into
// several bands; odd sizes so that no band or strip divides it evenly.
QImage testPicture(QImage::Format format, int width = 151, int height = 301)
{
    // A 1×1 probe tells whether the target format has alpha, so the alpha ramp is drawn only where
    // it survives.
    const bool alpha = QImage(1, 1, format).hasAlphaChannel();
    // Built at 16 bits and converted last, so every format gets the same content at its own
    // precision.
    QImage image(width, height, QImage::Format_RGBA64);
    quint32 noise = 12345;
    for (int y = 0; y < height; ++y) {
        QRgba64* row = reinterpret_cast<QRgba64*>(image.scanLine(y));
        // For the default height of 301 the flat band is rows 151 to 189: 39 rows of black.
        const bool flat = y > height / 2 && y < height / 2 + 40;
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 28);
            const int r = flat ? 0 : (x * 65535) / width;
            const int g = flat ? 0 : (y * 65535) / height;
            // Blue stays within 16 bits: at most 59999 + 15 × 300 = 64499.
            const int b = flat ? 0 : ((x * y * 37) % 60000) + n * 300;
            // Alpha falls along the row, e.g. 65535 - 180 × 100 = 47535 at x = 100.
            const int a = alpha ? 65535 - (x * 180) % 60000 : 65535;
            row[x] = QRgba64::fromRgba64(quint16(r), quint16(g), quint16(b), quint16(a));
        }
    }
    return image.convertToFormat(format);
}

QImage decoded(const QByteArray& bytes, QImage::Format as)
{
    // fromData detects the format from the bytes, so both writers' files go through the same
    // decoder.
    return QImage::fromData(bytes).convertToFormat(as);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The PNG's IDAT data inflated by zlib: it must end as one stream (its
// Adler-32 checked) with every byte used, and give the filtered rows.
qint64 inflatedPngData(const QByteArray& png)
{
    QByteArray stream;
    // Chunks start after the 8-byte signature; each is a 4-byte length, a 4-byte type, its data
    // and a 4-byte CRC, hence the step of 12 + length. IDAT data is joined in file order.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == "IDAT")
            stream += png.mid(at + 8, length);
        at += 12 + qsizetype(length);
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    qint64 total = 0;
    int status = Z_OK;
    // A 1 MiB window is overwritten on each pass; only the byte count is kept.
    QByteArray out(1 << 20, Qt::Uninitialized);
    // Inflates until the stream ends or zlib reports anything else, such as a buffer error when no
    // progress is possible.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += out.size() - qint64(z.avail_out);
    }
    // Counts only when the stream ended with no input left over, so trailing bytes or a second
    // stream give -1.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? total : -1;
}

// A camera file to take metadata from.
QString cameraJpeg(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("camera.jpg"));
    // A 32×24 RGB32 picture saved by Qt; an empty path on failure.
    if (!testPicture(QImage::Format_RGB32, 32, 24).save(path, "JPEG"))
        return QString();
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    image->exifData()["Exif.Image.Artist"] = std::string("Ada Lovelace");
    image->exifData()["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    image->xmpData()["Xmp.dc.creator"] = std::string("Ada Lovelace");
    image->writeMetadata();
    return path;
}

QStringList entriesOf(const QString& folder)
{
    // Hidden files count too, so a leftover temporary file starting with a dot shows up.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestLosslessWriters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void samePixelsAsQtWrites_data();
    void samePixelsAsQtWrites();
    void metadataAndProfileKept_data();
    void metadataAndProfileKept();
    void failedWriteLeavesNoFile_data();
    void failedWriteLeavesNoFile();
};

void TestLosslessWriters::samePixelsAsQtWrites_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QSize>("size");
    const QSize usual(151, 301);
    // Fast and Small for each format and depth; the rows after the loop use Fast, as their tags do
    // not end in small.
    for (auto compression : {"fast", "small"}) {
        QTest::addRow("png 8 %s", compression) << "png" << int(QImage::Format_RGB32) << 8 << usual;
        QTest::addRow("png 16 %s", compression) << "png" << int(QImage::Format_RGBX64) << 16 << usual;
        QTest::addRow("tif 8 %s", compression) << "tif" << int(QImage::Format_RGB32) << 8 << usual;
        QTest::addRow("tif 16 %s", compression) << "tif" << int(QImage::Format_RGBX64) << 16 << usual;
    }
    QTest::newRow("png alpha") << "png" << int(QImage::Format_ARGB32) << 8 << usual;
    QTest::newRow("png alpha 16") << "png" << int(QImage::Format_RGBA64) << 16 << usual;
    QTest::newRow("png premultiplied") << "png" << int(QImage::Format_ARGB32_Premultiplied) << 8 << usual;
    QTest::newRow("png one pixel") << "png" << int(QImage::Format_RGB32) << 8 << QSize(1, 1);
    QTest::newRow("png one column") << "png" << int(QImage::Format_RGBX64) << 16 << QSize(1, 300);
    QTest::newRow("tif one row") << "tif" << int(QImage::Format_RGB32) << 8 << QSize(3001, 1);
}

void TestLosslessWriters::samePixelsAsQtWrites()
{
    QFETCH(QString, suffix);
    QFETCH(int, format);
    QFETCH(int, depth);
    QFETCH(QSize, size);
    // The compression comes from the row's tag: Small when it ends in small, Fast otherwise.
    const bool small = QByteArray(QTest::currentDataTag()).endsWith("small");
    const QImage picture = testPicture(QImage::Format(format), size.width(), size.height());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.") + suffix);
    KorvoHDRImageWriteOptions options;
    options.setDepth(depth);
    options.setCompression(small ? KorvoHDRImageWriteOptions::Small : KorvoHDRImageWriteOptions::Fast);
    QString error;
    QVERIFY2(KorvoHDRImageFile::write(path, picture, options, error), qPrintable(error));
    const QByteArray ours = fileBytes(path);

    QByteArray qts;
    QBuffer buffer(&qts);
    buffer.open(QIODevice::WriteOnly);
    // Qt's own writer stores the reference in memory.
    QVERIFY(QImageWriter(&buffer, suffix.toLatin1()).write(picture));

    // Both files are decoded to a common format, so only pixel values count, not how each writer
    // lays out samples, alpha or premultiplication.
    const QImage::Format common = depth == 16 ? QImage::Format_RGBA64 : QImage::Format_ARGB32;
    const QImage expected = decoded(qts, common);
    QVERIFY(!expected.isNull());
    QCOMPARE(decoded(ours, common), expected);
    if (suffix == QLatin1String("png")) {
        // Each PNG row is a filter byte plus width × channels × depth/8 bytes, e.g. 1 + 151 × 3 ×
        // 2 = 907 for 16-bit RGB; the inflated total must be that times the height.
        const qint64 rowBytes = 1 + qint64(size.width()) * (picture.hasAlphaChannel() ? 4 : 3) * depth / 8;
        QCOMPARE(inflatedPngData(ours), rowBytes * size.height());
    }
}

void TestLosslessWriters::metadataAndProfileKept_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("compression");
    for (const char* suffix : {"png", "tif"}) {
        for (int depth : {8, 16}) {
            QTest::addRow("%s %d fast", suffix, depth) << suffix << depth << int(KorvoHDRImageWriteOptions::Fast);
            QTest::addRow("%s %d small", suffix, depth) << suffix << depth << int(KorvoHDRImageWriteOptions::Small);
        }
    }
}

void TestLosslessWriters::metadataAndProfileKept()
{
    QFETCH(QString, suffix);
    QFETCH(int, depth);
    QFETCH(int, compression);
    QTemporaryDir dir;
    QImage picture = testPicture(QImage::Format_RGB32, 64, 80);
    picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    KorvoHDRImageWriteOptions options;
    options.setDepth(depth);
    options.setCompression(KorvoHDRImageWriteOptions::Compression(compression));
    // Metadata comes from a camera JPEG while the profile comes from the picture, so both must end
    // up in the file.
    options.setMetadataSource(cameraJpeg(dir));
    const QString path = dir.filePath(QStringLiteral("result.") + suffix);
    QString error;
    QString warning;
    QVERIFY2(KorvoHDRImageFile::write(path, picture, options, error, &warning), qPrintable(error));
    QVERIFY2(warning.isEmpty(), qPrintable(warning));

    auto written = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    written->readMetadata();
    QCOMPARE(written->exifData()["Exif.Image.Artist"].toString(), std::string("Ada Lovelace"));
    // The exposure is a rational, read back in its text form.
    QCOMPARE(written->exifData()["Exif.Photo.ExposureTime"].toString(), std::string("1/250"));
    QCOMPARE(written->xmpData()["Xmp.dc.creator"].toString(), std::string("Ada Lovelace"));
    QImage back;
    QVERIFY2(KorvoHDRImageFile::read(path, back, error, depth), qPrintable(error));
    QCOMPARE(back.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    // The 8-bit picture compares exactly even at depth 16, since the read-back is converted to
    // RGB32 first.
    QCOMPARE(back.convertToFormat(QImage::Format_RGB32), picture);
}

void TestLosslessWriters::failedWriteLeavesNoFile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("diskFull");
    for (const char* suffix : {"png", "tif"}) {
        QTest::addRow("%s in an unwritable place", suffix) << suffix << false;
        QTest::addRow("%s on a full disk", suffix) << suffix << true;
    }
}

void TestLosslessWriters::failedWriteLeavesNoFile()
{
    QFETCH(QString, suffix);
    QFETCH(bool, diskFull);
    QTemporaryDir dir;
    // A folder that cannot be made (a file is in its way) stands for any
    // place the writer may not write to, also when the tests run as root.
    const QString folder = diskFull ? dir.path() : dir.filePath(QStringLiteral("blocker"));
    if (!diskFull)
        QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
    const QString path = (diskFull ? dir.path() : folder) + QStringLiteral("/result.") + suffix;
    // Listing taken before the write, to show afterwards that no partial or temporary file was
    // left.
    const QStringList before = entriesOf(dir.path());

    // A full disk as the file system reports it: writing past the limit fails.
    rlimit saved{};
    // The current limits are saved so they can be put back right after the write.
    getrlimit(RLIMIT_FSIZE, &saved);
    if (diskFull) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = saved;
        // A 4096-byte file size limit, far below the 151 × 301 × 6 = 272706 bytes of raw 16-bit
        // RGB samples written below.
        tight.rlim_cur = 4096;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &tight) == 0);
    }
    KorvoHDRImageWriteOptions options;
    options.setDepth(16);
    QString error;
    const bool written = KorvoHDRImageFile::write(path, testPicture(QImage::Format_RGBX64), options, error);
    // Restored before any check, since a failing QVERIFY returns early and would leave the limit
    // on for the rest of the run.
    if (diskFull)
        setrlimit(RLIMIT_FSIZE, &saved);

    QVERIFY(!written);
    // The error must name the path, the file must not exist, and the folder must hold exactly what
    // it held before.
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(entriesOf(dir.path()), before);
}

QTEST_GUILESS_MAIN(TestLosslessWriters)
#include "tst_lossless_writers.moc"
