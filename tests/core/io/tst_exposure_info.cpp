// Exposure data read from EXIF, and the darkest-to-brightest order of a
// bracket built from it.

#include "common/real_brackets.h"

#include <KorvoHDRExposureInfo.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <exiv2/exiv2.hpp>

#include <cmath>

namespace {

// NAN marks a value as absent: its setter is skipped, so the field stays unknown; seconds has no
// default and must always be given.
KorvoHDRExposureInfo frame(const QString& name, double seconds, double iso = NAN, double fNumber = NAN)
{
    KorvoHDRExposureInfo info;
    info.setFileName(name);
    if (!std::isnan(seconds))
        info.setExposureTime(seconds);
    if (!std::isnan(iso))
        info.setIso(iso);
    if (!std::isnan(fNumber))
        info.setFNumber(fNumber);
    return info;
}

// A small JPEG carrying the given EXIF, written with Exiv2 as a camera would.
QString jpegWithExif(const QTemporaryDir& dir, const QString& name,
                     const QList<QPair<const char*, const char*>>& tags)
{
    // Qt writes a plain picture first, then Exiv2 reopens it and replaces its EXIF; an empty path
    // means the save failed.
    const QString path = dir.filePath(name);
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    if (!picture.save(path))
        return QString();
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData exif;
    for (const auto& tag : tags)
        exif[tag.first] = std::string(tag.second);
    image->setExifData(exif);
    image->writeMetadata();
    return path;
}

} // namespace

class TestExposureInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsCameraExif();
    void unknownsStayUnknown_data();
    void unknownsStayUnknown();
    void order_data();
    void order();
    void realBracketsAreInExposureOrder();
};

void TestExposureInfo::readsCameraExif()
{
    QTemporaryDir dir;
    const QString path = jpegWithExif(dir, QStringLiteral("frame.jpg"), {
        {"Exif.Image.Make", "NIKON CORPORATION"},
        {"Exif.Image.Model", "NIKON D90"},
        {"Exif.Photo.ExposureTime", "1/250"},
        {"Exif.Photo.FNumber", "56/10"},
        {"Exif.Photo.ISOSpeedRatings", "400"},
        {"Exif.Photo.ExposureBiasValue", "-2/3"},
        {"Exif.Photo.DateTimeOriginal", "2024:05:17 18:42:07"},
        {"Exif.Photo.SubSecTimeOriginal", "25"},
        {"Exif.Photo.LensModel", "18.0-105.0 mm f/3.5-5.6"},
    });
    QVERIFY(!path.isEmpty());
    QString error;
    const KorvoHDRExposureInfo info = KorvoHDRExposureInfo::fromFile(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(info.fileName(), path);
    // The rationals are read as numbers: 1/250 s, 56/10 = f/5.6, and sub-seconds "25" as 0.25 s,
    // which gives the 250 ms of the capture time.
    QCOMPARE(info.exposureTime(), 1.0 / 250.0);
    QCOMPARE(info.fNumber(), 5.6);
    QCOMPARE(info.iso(), 400.0);
    QCOMPARE(info.exposureBias(), -2.0 / 3.0);
    QCOMPARE(info.captureTime(), QDateTime(QDate(2024, 5, 17), QTime(18, 42, 7, 250)));
    QCOMPARE(info.make(), QStringLiteral("NIKON CORPORATION"));
    QCOMPARE(info.model(), QStringLiteral("NIKON D90"));
    QCOMPARE(info.lens(), QStringLiteral("18.0-105.0 mm f/3.5-5.6"));
    // Relative exposure is time × ISO / f²: 0.004 × 400 / 31.36 ≈ 0.0510.
    QCOMPARE(info.relativeExposure(), (1.0 / 250.0) * 400.0 / (5.6 * 5.6));
    // f/5.6, 1/250 s at ISO 400: log2(5.6² × 250) - 2.
    QVERIFY(std::abs(info.exposureValue() - (std::log2(5.6 * 5.6 * 250.0) - 2.0)) < 1e-9);
}

// Every row must give a null info; isError says whether an error text is also required.
void TestExposureInfo::unknownsStayUnknown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("isError");
    QImage plain(8, 8, QImage::Format_RGB32);
    plain.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    plain.save(&buffer, "PNG");
    QTest::newRow("png without exif") << png << false;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("not a picture") << QByteArray("hello, this is text and no picture") << true;
    // Cut data need not report an error, but must still leave every exposure value unknown.
    QTest::newRow("jpeg cut in its exif") << QByteArray::fromHex("ffd8ffe1ffff45786966000049492a00") << false;
}

void TestExposureInfo::unknownsStayUnknown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, isError);
    QString error;
    const KorvoHDRExposureInfo info = KorvoHDRExposureInfo::fromData(bytes, QStringLiteral("x.bin"), &error);
    QVERIFY(info.isNull());
    QVERIFY(!info.hasRelativeExposure());
    QVERIFY(std::isnan(info.exposureValue()));
    // An error text starts with the name passed to fromData, here "x.bin: ".
    if (isError)
        QVERIFY2(error.startsWith(QStringLiteral("x.bin: ")), qPrintable(error));
}

void TestExposureInfo::order_data()
{
    QTest::addColumn<QList<KorvoHDRExposureInfo>>("bracket");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<QString>("reason");

    // b at 1/250 s is darkest, then a at 1/60 s, then c at 1/15 s, giving {1, 0, 2}.
    QTest::newRow("times only")
        << QList<KorvoHDRExposureInfo>{frame("a", 1.0 / 60), frame("b", 1.0 / 250), frame("c", 1.0 / 15)}
        << QList<int>{1, 0, 2} << QString();
    // Equal exposures keep their input order: the two 0.1 s frames (1, 3) come first, then the two
    // 0.5 s frames (0, 2).
    QTest::newRow("equal exposures keep their order")
        << QList<KorvoHDRExposureInfo>{frame("a", 0.5), frame("b", 0.1), frame("c", 0.5), frame("d", 0.1)}
        << QList<int>{1, 3, 0, 2} << QString();
    // 1/30 s at ISO 800 gathers more than 1/10 s at ISO 200.
    QTest::newRow("iso counts")
        << QList<KorvoHDRExposureInfo>{frame("a", 1.0 / 30, 800), frame("b", 1.0 / 10, 200), frame("c", 1.0 / 30, 200)}
        << QList<int>{2, 1, 0} << QString();
    // At equal time f/8 gathers 16 times less light than f/2, so b comes first.
    QTest::newRow("aperture counts")
        << QList<KorvoHDRExposureInfo>{frame("a", 0.01, NAN, 2.0), frame("b", 0.01, NAN, 8.0)}
        << QList<int>{1, 0} << QString();
    // Once a frame lacks a time no order can be worked out; the input order is returned with a
    // reason naming that frame.
    QTest::newRow("missing time keeps the given order")
        << QList<KorvoHDRExposureInfo>{frame("a", 0.5), frame("b", NAN), frame("c", 0.1)}
        << QList<int>{0, 1, 2} << QStringLiteral("b carries no exposure time");
    // ISO given for some frames but not all makes frames incomparable, so the input order is kept.
    QTest::newRow("iso for some only keeps the given order")
        << QList<KorvoHDRExposureInfo>{frame("a", 0.5, 100), frame("b", 0.1), frame("c", 0.2, 100)}
        << QList<int>{0, 1, 2} << QStringLiteral("b carries no ISO while others do");
    QTest::newRow("first without f-number")
        << QList<KorvoHDRExposureInfo>{frame("a", 0.5), frame("b", 0.1, NAN, 4.0)}
        << QList<int>{0, 1} << QStringLiteral("a carries no f-number while others do");
}

void TestExposureInfo::order()
{
    QFETCH(QList<KorvoHDRExposureInfo>, bracket);
    QFETCH(QList<int>, expected);
    QFETCH(QString, reason);
    // The preset "stale" shows that darkestToBrightest always overwrites the reason, clearing it
    // to empty when it can order the frames.
    QString why = QStringLiteral("stale");
    QCOMPARE(KorvoHDRExposureInfo::darkestToBrightest(bracket, &why), expected);
    QCOMPARE(why, reason);
    // relativeExposures is empty exactly when a reason was given.
    QCOMPARE(KorvoHDRExposureInfo::relativeExposures(bracket).isEmpty(), !reason.isEmpty());
}

void TestExposureInfo::realBracketsAreInExposureOrder()
{
    int withExif = 0;
    for (const QString& set : realBracketSets()) {
        QList<KorvoHDRExposureInfo> bracket;
        for (const QString& path : realBracketFiles(set))
            bracket.append(KorvoHDRExposureInfo::fromFile(path));
        // Sets whose first file carries no exposure time are skipped and not counted.
        if (bracket.isEmpty() || !bracket[0].hasExposureTime())
            continue;
        ++withExif;
        QString why;
        // std::iota fills 0 … n-1, the order expected for sets stored darkest first.
        QList<int> identity(bracket.size());
        std::iota(identity.begin(), identity.end(), 0);
        QVERIFY2(bracket[0].hasCaptureTime() && !bracket[0].model().isEmpty(), qPrintable(set));
        // The sets are named darkest to brightest.
        QCOMPARE(KorvoHDRExposureInfo::darkestToBrightest(bracket, &why), identity);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // The skip comes after the loop so missing sets are not mistaken for a count failure; when
    // sets exist, exactly four must carry EXIF.
    if (realBracketSets().isEmpty())
        QSKIP("the real brackets are not present");
    QCOMPARE(withExif, 4);
}

QTEST_GUILESS_MAIN(TestExposureInfo)
#include "tst_exposure_info.moc"
