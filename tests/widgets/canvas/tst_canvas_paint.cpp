/*
 * Checks the canvas's painted output by grabbing it into an RGB32 image and comparing pixels. The
 * cases are the grey background, a small picture centred at 1:1, the visible part of a large
 * picture at several zooms and origins, and crop mode's veil, outline and edge strips. Expected
 * colours for blended paint come from the veiled and outlined helpers, which reproduce source-over
 * blending of a translucent colour on an opaque pixel. The near helper allows two levels per
 * channel for rounding differences.
 */
#include "canvas_test_support.h"

#include <QtTest/QtTest>

using namespace canvastest;

namespace {

const QRgb kGrey = qRgb(140, 140, 140);

// Darkens each channel to 175/255 of its value. For the test colour, 200 becomes qRound(137.25) =
// 137, 100 becomes 69, and 50 becomes 34.
QRgb veiled(QRgb c)
{
    // Black at alpha 80 over an opaque pixel.
    auto v = [](int channel) { return qRound(channel * (255 - 80) / 255.0); };
    return qRgb(v(qRed(c)), v(qGreen(c)), v(qBlue(c)));
}

// Mixes 200/255 of pure blue with 55/255 of the pixel. Red 200 gives qRound(43.14) = 43, and blue
// 50 gives qRound(200 + 10.78) = 211.
QRgb outlined(QRgb c)
{
    // Blue at alpha 200 over an opaque pixel.
    auto v = [](int src, int dst) { return qRound(src * 200 / 255.0 + dst * 55 / 255.0); };
    return qRgb(v(0, qRed(c)), v(0, qGreen(c)), v(255, qBlue(c)));
}

// A tolerance of two levels per channel absorbs rounding in the painter's blending; alpha is not
// compared.
bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 2 && qAbs(qGreen(a) - qGreen(b)) <= 2
        && qAbs(qBlue(a) - qBlue(b)) <= 2;
}

QString describe(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Converting to RGB32 drops any alpha, so results compare directly with images filled with qRgb
// values.
QImage grabbed(KorvoHDRCanvas& canvas)
{
    return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// What the canvas paints, read back pixel by pixel.
class CanvasPaintTest : public QObject
{
    Q_OBJECT

private slots:
    void backgroundOnly();
    void smallPictureInPlace();
    void visiblePartOfLargePicture_data();
    void visiblePartOfLargePicture();
    void cropOverWholePicture();
    void cropVeilOutlineAndStrips_data();
    void cropVeilOutlineAndStrips();
};

// Crop mode cannot be switched on without a picture, and an empty canvas is entirely grey.
void CanvasPaintTest::backgroundOnly()
{
    KorvoHDRCanvas canvas;
    canvas.resize(320, 200);
    canvas.setClipEnable(true);
    QVERIFY(!canvas.isClipEnabled());
    QImage expected(320, 200, QImage::Format_RGB32);
    expected.fill(kGrey);
    QCOMPARE(grabbed(canvas), expected);
}

// On 800 x 600 the 100 x 100 picture sits at (350, 250) at factor 1. It is copied pixel for pixel
// with grey around it.
void CanvasPaintTest::smallPictureInPlace()
{
    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    const QImage picture = patternImage(100, 100);
    canvas.setImage(picture, QRectF());

    QImage expected(800, 600, QImage::Format_RGB32);
    expected.fill(kGrey);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            expected.setPixel(350 + x, 250 + y, picture.pixel(x, y));
    QCOMPARE(grabbed(canvas), expected);
}

void CanvasPaintTest::visiblePartOfLargePicture_data()
{
    QTest::addColumn<int>("scaleIndex");
    QTest::addColumn<QPointF>("origin");

    // Even origins at factor 2 keep every widget pixel centre off the
    // boundary between two picture pixels.
    QTest::newRow("1.0, top-left at (-100,-50)") << 20 << QPointF(100, 50);
    QTest::newRow("1.0, right and bottom edges inside") << 20 << QPointF(700, 600);
    QTest::newRow("1.0, picture off the left") << 20 << QPointF(1100, 0);
    QTest::newRow("2.0, top-left at (-300,-250)") << 11 << QPointF(300, 250);
    QTest::newRow("2.0, right and bottom edges inside") << 11 << QPointF(1800, 1400);
    QTest::newRow("16, deep inside") << 0 << QPointF(8000, 6400);
}

void CanvasPaintTest::visiblePartOfLargePicture()
{
    QFETCH(int, scaleIndex);
    QFETCH(QPointF, origin);

    KorvoHDRCanvas canvas;
    canvas.resize(400, 300);
    KorvoHDRCanvasTestAccess access(&canvas);
    const QImage picture = patternImage(1000, 800);
    canvas.setImage(picture, QRectF());
    // ZoomIn steps walk down from the fitted index. The 1000 x 800 picture fits 400 x 300 only
    // below 1.0, so every requested index is reached from above.
    while (access.scaleIndex() > scaleIndex)
        canvas.setScale(KorvoHDRCanvas::ZoomIn, QPointF(0, 0));
    canvas.setOrigin(origin);
    const double s = access.scale();

    const QImage shown = grabbed(canvas);
    // Each widget pixel is checked at its centre. The expected colour is the picture pixel that
    // centre maps to, or grey where it falls outside. In the first row, widget (0, 0) samples
    // image (100.5, 50.5), which is pixel (100, 50).
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            const QPointF p = access.uiToImage(QPointF(x + 0.5, y + 0.5));
            const int px = int(std::floor(p.x()));
            const int py = int(std::floor(p.y()));
            const QRgb expected = picture.rect().contains(px, py) ? picture.pixel(px, py) : kGrey;
            // QFAIL ends the row at the first wrong pixel, so a shifted picture gives one message,
            // not thousands.
            if (shown.pixel(x, y) != expected) {
                QFAIL(qPrintable(QStringLiteral("widget (%1,%2) at factor %3: %4, expected %5")
                                     .arg(x).arg(y).arg(s)
                                     .arg(describe(shown.pixel(x, y)), describe(expected))));
            }
        }
    }
}

// With the crop covering the whole picture, the interior, kept clear of the outline, shows the
// plain colour with no veil.
void CanvasPaintTest::cropOverWholePicture()
{
    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    const QRgb colour = qRgb(200, 100, 50);
    canvas.setImage(solidImage(100, 100, colour), QRectF());
    canvas.setClipEnable(true);
    const QImage shown = grabbed(canvas);

    // The picture spans 350..449 x 250..349; the crop is all of it.
    // No veil anywhere inside the outline.
    for (int y = 251; y <= 347; ++y)
        for (int x = 351; x <= 447; ++x)
            QCOMPARE(shown.pixel(x, y), colour);
    // Two-pixel outline across each edge line, over grey strips on the far sides.
    const struct { int x, y; QRgb under; } outline[] = {
        {349, 300, kGrey}, {350, 300, colour}, {449, 300, kGrey}, {450, 300, kGrey},
        {400, 249, kGrey}, {400, 250, colour}, {400, 349, kGrey}, {400, 350, kGrey}};
    // Each outline sample must match blue blended over the paint beneath it. Outside the picture
    // that paint is grey, and the last picture column 449 and row 349 are grey strips too.
    for (const auto& o : outline)
        QVERIFY2(near(shown.pixel(o.x, o.y), outlined(o.under)),
                 qPrintable(QStringLiteral("(%1,%2): %3").arg(o.x).arg(o.y)
                                .arg(describe(shown.pixel(o.x, o.y)))));
    // One pixel past the outline on each side is plain grey, so the outline is exactly two pixels
    // wide.
    QCOMPARE(shown.pixel(348, 300), kGrey);
    QCOMPARE(shown.pixel(451, 300), kGrey);
}

void CanvasPaintTest::cropVeilOutlineAndStrips_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("paint");

    // Picture 100 x 100 at (350, 250); crop (20, 10)-(80, 80), so on the
    // widget cl = 370, ct = 260, cr = 430, cb = 330.
    QTest::newRow("inside the crop") << QPoint(400, 300) << "picture";
    // Left of cl and above ct the veil darkens the picture. Where bands meet at a corner, the
    // pixel is veiled once, not twice.
    QTest::newRow("left band") << QPoint(355, 300) << "veil";
    QTest::newRow("left band beside top band") << QPoint(360, 255) << "veil";
    QTest::newRow("left band beside bottom band") << QPoint(360, 345) << "veil";
    QTest::newRow("right band") << QPoint(440, 300) << "veil";
    // Column 448 is still veiled, but column 449 and row 349 are covered by the grey strips.
    QTest::newRow("right band at last veiled column") << QPoint(448, 270) << "veil";
    QTest::newRow("top band") << QPoint(400, 255) << "veil";
    QTest::newRow("bottom band") << QPoint(400, 340) << "veil";
    QTest::newRow("last picture column") << QPoint(449, 300) << "grey";
    QTest::newRow("column beyond") << QPoint(450, 300) << "grey";
    QTest::newRow("last picture row") << QPoint(400, 349) << "grey";
    QTest::newRow("row beyond") << QPoint(400, 350) << "grey";
    // On the left the outer outline pixel 369 lies over the veil and the inner one, cl = 370, over
    // the picture. On the right the inner one is 429, and cr = 430 lies over the veil, as does cb
    // = 330 at the bottom.
    QTest::newRow("outline left outer") << QPoint(369, 300) << "outline over veil";
    QTest::newRow("outline left inner") << QPoint(370, 300) << "outline";
    QTest::newRow("outline right inner") << QPoint(429, 300) << "outline";
    QTest::newRow("outline right outer") << QPoint(430, 300) << "outline over veil";
    QTest::newRow("outline top") << QPoint(400, 260) << "outline";
    QTest::newRow("outline bottom") << QPoint(400, 330) << "outline over veil";
    // (371, 261) is the first pixel past both the left and top outlines, so it shows the plain
    // picture again.
    QTest::newRow("just inside the outline") << QPoint(371, 261) << "picture";
}

void CanvasPaintTest::cropVeilOutlineAndStrips()
{
    QFETCH(QPoint, at);
    QFETCH(QString, paint);

    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    const QRgb colour = qRgb(200, 100, 50);
    canvas.setImage(solidImage(100, 100, colour), QRectF());
    // initClipRect takes picture coordinates; the picture's offset of (350, 250) turns them into
    // the widget edges listed in the data.
    access.initClipRect(QRect(20, 10, 60, 70));
    canvas.setClipEnable(true);
    const QRgb got = grabbed(canvas).pixel(at);

    // The veil and outline expectations nest, with the veil beneath the outline where both apply.
    QRgb expected = colour;
    if (paint == "veil")
        expected = veiled(colour);
    else if (paint == "grey")
        expected = kGrey;
    else if (paint == "outline")
        expected = outlined(colour);
    else if (paint == "outline over veil")
        expected = outlined(veiled(colour));
    QVERIFY2(near(got, expected),
             qPrintable(QStringLiteral("%1, expected %2").arg(describe(got), describe(expected))));
}

QTEST_MAIN(CanvasPaintTest)
#include "tst_canvas_paint.moc"
