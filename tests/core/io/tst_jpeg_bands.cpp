// JPEG encoded in bands on every core and joined by restart markers: the file
// decodes (strictly, warnings refused) to exactly the pixels one encoder's
// file decodes to, and keeps the colour profile through the public writer.

#include "core/io/jpeg_bands.h"
#include "core/io/jpeg_codec.h"

#include <KorvoHDRImageFile.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QColorSpace>
#include <QtTest/QtTest>

#include <turbojpeg.h>

namespace {

// Shading with fine noise, so that every MCU holds real coefficients.
QImage noisyPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 noise = 2024;
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 27);
            row[x] = qRgb((x * 255) / width, (y * 255) / height ^ n, ((x + y) * 7 + n) & 0xFF);
        }
    }
    return image;
}

QByteArray oneEncoder(const QImage& image, int quality)
{
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    if (tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()),
                    image.height(), TJPF_BGRX, &buffer, &size, TJSAMP_420, quality, 0) == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

QImage strictlyDecoded(const QByteArray& bytes)
{
    QImage image;
    QString reason;
    const JpegDecodeResult result = decodeJpeg(reinterpret_cast<const uchar*>(bytes.constData()),
                                               bytes.size(), qint64(1) << 30, image, reason);
    return result == JpegDecodeResult::Decoded ? image : QImage();
}

} // namespace

class TestJpegBands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void samePixelsAsOneEncoder_data();
    void samePixelsAsOneEncoder();
    void profileKeptThroughTheWriter();
};

void TestJpegBands::samePixelsAsOneEncoder_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("quality");
    // Widths off the MCU grid; last bands full, short, and of a single row.
    QTest::newRow("two bands, odd width") << QSize(1101, 1000) << 92;
    QTest::newRow("last band one MCU row") << QSize(1024, 1040) << 75;
    QTest::newRow("last band one pixel row") << QSize(1203, 1537) << 100;
    QTest::newRow("nine bands, restart numbers wrap") << QSize(256, 4608 + 5) << 50;
}

void TestJpegBands::samePixelsAsOneEncoder()
{
    QFETCH(QSize, size);
    QFETCH(int, quality);
    if (size.width() * size.height() < (1 << 20))
        size.setWidth((1 << 20) / size.height() + 1); // bands only pay from a megapixel on
    const QImage picture = noisyPicture(size.width(), size.height());
    const int bands = jpegBandCount(picture.width(), picture.height());
    QVERIFY(bands > 1);
    QByteArray banded;
    QString reason;
    QVERIFY2(encodeJpeg(picture, quality, banded, reason), qPrintable(reason));

    const QImage expected = strictlyDecoded(oneEncoder(picture, quality));
    QVERIFY(!expected.isNull());
    QCOMPARE(strictlyDecoded(banded), expected);
    // Qt's own reader (libjpeg's scanline decoder) takes it too.
    QCOMPARE(QImage::fromData(banded, "JPEG").convertToFormat(QImage::Format_RGB32), expected);
}

void TestJpegBands::profileKeptThroughTheWriter()
{
    QImage picture = noisyPicture(1300, 1100);
    picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QVERIFY(jpegBandCount(picture.width(), picture.height()) > 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("result.jpg"));
    KorvoHDRImageWriteOptions options;
    options.setQuality(90);
    QString error;
    QVERIFY2(KorvoHDRImageFile::write(path, picture, options, error), qPrintable(error));
    QImage back;
    QVERIFY2(KorvoHDRImageFile::read(path, back, error), qPrintable(error));
    QCOMPARE(back.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    QCOMPARE(back.size(), picture.size());
}

QTEST_GUILESS_MAIN(TestJpegBands)
#include "tst_jpeg_bands.moc"
