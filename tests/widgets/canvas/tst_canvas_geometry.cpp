/*
 * Checks how KorvoHDRCanvas places a picture: the 35-step zoom ladder, fitting and centring a new
 * image on an 800 x 600 canvas, zooming by wheel about the pointed pixel, and how the origin
 * property moves the image rectangle. Each test builds its own canvas and reads internal state
 * through KorvoHDRCanvasTestAccess. Throughout, the image rectangle's top-left is the negated
 * origin, and its size is the picture size times the current scale. Several tests show the widget
 * and count paints to prove that a no-op leaves the screen untouched.
 */
#include "canvas_test_support.h"

#include <QtTest/QtTest>

using namespace canvastest;

// Fit and centre on load, the zoom ladder, zooming about the pointer and the
// origin property.
class CanvasGeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void ladder();
    void fitAndCentre_data();
    void fitAndCentre();
    void nullImageKeepsPicture();
    void wheelKeepsPointedPixel_data();
    void wheelKeepsPointedPixel();
    void wheelAtLadderEnds_data();
    void wheelAtLadderEnds();
    void wheelIgnored_data();
    void wheelIgnored();
    void setOriginNoOps();
    void setOriginWithoutBound();
};

// Index 20 is 1.0, and the ladder runs from 16 down to 1/32. The loop demands strict descent, so
// each ZoomIn or ZoomOut step changes the factor.
void CanvasGeometryTest::ladder()
{
    KorvoHDRCanvas canvas;
    KorvoHDRCanvasTestAccess access(&canvas);
    const QList<double>& scales = access.scales();
    QCOMPARE(scales.size(), 35);
    QCOMPARE(access.scaleIndex(), 20);
    QCOMPARE(scales.at(20), 1.0);
    QCOMPARE(scales.first(), 16.0);
    QCOMPARE(scales.last(), 0.03125);
    // Written as 1/x: these must be the exact doubles, not rounded decimals.
    QVERIFY(scales.at(7) == 3.3333333333333335);
    QVERIFY(scales.at(8) == 3.0303030303030303);
    for (int i = 1; i < scales.size(); ++i)
        QVERIFY2(scales.at(i) < scales.at(i - 1), qPrintable(QString::number(i)));
}

// Expected rows come from the picture size times the factor, centred by (canvas - scaled) / 2
// truncated toward zero. For example, a 101-wide picture at 1.0 gives (800 - 101) / 2 = 349.5,
// which is kept as 349.
void CanvasGeometryTest::fitAndCentre_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("scaleIndex");
    QTest::addColumn<QRectF>("imageRect");
    QTest::addColumn<QPointF>("origin");

    // Canvas 800 x 600 throughout.
    QTest::newRow("4000x3000 fits at 1/5") << QSize(4000, 3000) << 28 << QRectF(0, 0, 800, 600)
                                           << QPointF(0, 0);
    QTest::newRow("small keeps 1.0") << QSize(100, 100) << 20 << QRectF(350, 250, 100, 100)
                                     << QPointF(-350, -250);
    QTest::newRow("odd difference truncates") << QSize(101, 100) << 20
                                              << QRectF(349, 250, 101, 100)
                                              << QPointF(-349, -250);
    // The exact size fits at 1.0 with no margin. In the tall row below, 300 / 12 = 25 and (800 -
    // 25) / 2 = 387.5 gives 387, while (600 - 416) / 2 = 92. In the last row, 100000 / 32 = 3125,
    // (800 - 3125) / 2 = -1162.5 truncates to -1162, and 10 / 32 truncates to a zero height.
    QTest::newRow("exact size") << QSize(800, 600) << 20 << QRectF(0, 0, 800, 600)
                                << QPointF(0, 0);
    // 5000 * 1/8 = 625 is still too tall; 5000/12 truncates to 416.
    QTest::newRow("tall fits at 1/12") << QSize(300, 5000) << 32 << QRectF(387, 92, 25, 416)
                                       << QPointF(-387, -92);
    // Fits at no factor: the smallest one, centred by truncation toward zero.
    QTest::newRow("never fits") << QSize(100000, 10) << 34 << QRectF(-1162, 300, 3125, 0)
                                << QPointF(1162, -300);
}

void CanvasGeometryTest::fitAndCentre()
{
    QFETCH(QSize, picture);
    QFETCH(int, scaleIndex);
    QFETCH(QRectF, imageRect);
    QFETCH(QPointF, origin);

    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    // Zoom away first: the fit must start again from 1.0.
    canvas.setImage(solidImage(40, 30, Qt::red), QRectF());
    // Five ZoomIn steps from the 1.0 fit of the small image put the index at 15. Every expected
    // index below can therefore only be reached by a fresh fit.
    for (int i = 0; i < 5; ++i)
        canvas.setScale(KorvoHDRCanvas::ZoomIn, QPointF(0, 0));

    canvas.setImage(solidImage(picture.width(), picture.height(), Qt::white), QRectF());
    QCOMPARE(access.scaleIndex(), scaleIndex);
    QCOMPARE(access.imageRect(), imageRect);
    QCOMPARE(canvas.origin(), origin);
    // Ties the two views together: the origin is the negated top-left of the image rectangle.
    QCOMPARE(-canvas.origin(), access.imageRect().topLeft());
}

// A null image is ignored rather than clearing the canvas, so both the origin and crop mode
// survive it.
void CanvasGeometryTest::nullImageKeepsPicture()
{
    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    const QImage picture = patternImage(120, 90);
    canvas.setImage(picture, QRectF());
    canvas.setOrigin(QPointF(-10, -20));
    canvas.setClipEnable(true);
    QVERIFY(canvas.isClipEnabled());

    canvas.setImage(QImage(), QRectF());
    QCOMPARE(canvas.origin(), QPointF(-10, -20));
    QVERIFY(canvas.isClipEnabled());

    // A real image leaves crop mode, and outside it the whole picture comes back.
    canvas.setImage(picture, QRectF());
    QVERIFY(!canvas.isClipEnabled());
    // The conversion makes the comparison depend on pixels rather than on the format getImage
    // returns. Equality means nothing was cropped away.
    QCOMPARE(canvas.getImage().convertToFormat(QImage::Format_RGB32), picture);
}

// Every wheel event moves one ladder step, whatever its magnitude. The sign picks the direction
// (positive zooms in, toward index 0), and zero does nothing. Eight steps in from 20 reach 12;
// eight out reach 28.
void CanvasGeometryTest::wheelKeepsPointedPixel_data()
{
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("scaleIndex");

    QTest::newRow("in at centre") << QPointF(400, 300) << 120 << 1 << 19;
    QTest::newRow("in off centre") << QPointF(230, 170) << 120 << 1 << 19;
    QTest::newRow("small delta is one step") << QPointF(230, 170) << 15 << 1 << 19;
    QTest::newRow("huge delta is one step") << QPointF(230, 170) << 1200 << 1 << 19;
    QTest::newRow("out off centre") << QPointF(590, 440) << -120 << 1 << 21;
    QTest::newRow("in eight steps") << QPointF(321, 187) << 120 << 8 << 12;
    QTest::newRow("out eight steps") << QPointF(321, 187) << -120 << 8 << 28;
    QTest::newRow("pointer outside picture") << QPointF(5, 7) << 120 << 3 << 17;
    QTest::newRow("zero delta") << QPointF(230, 170) << 0 << 1 << 20;
}

void CanvasGeometryTest::wheelKeepsPointedPixel()
{
    QFETCH(QPointF, pointer);
    QFETCH(int, delta);
    QFETCH(int, steps);
    QFETCH(int, scaleIndex);

    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    canvas.setImage(solidImage(400, 300, Qt::white), QRectF());
    // The image point under the pointer is taken at the initial fit. After zooming it must map
    // back to the same widget point within 1e-9, even when the pointer lies outside the picture.
    const QPointF pointed = access.uiToImage(pointer);

    for (int i = 0; i < steps; ++i)
        wheel(&canvas, pointer, delta);

    QCOMPARE(access.scaleIndex(), scaleIndex);
    const QPointF shown = access.imageToUi(pointed);
    QVERIFY2(qAbs(shown.x() - pointer.x()) < 1e-9 && qAbs(shown.y() - pointer.y()) < 1e-9,
             qPrintable(QStringLiteral("%1,%2").arg(shown.x()).arg(shown.y())));
    const double s = access.scale();
    // The rectangle's size follows the new scale, and its corner follows the origin chosen by the
    // zoom.
    QCOMPARE(access.imageRect(), QRectF(-canvas.origin().x(), -canvas.origin().y(), 400 * s, 300 * s));
}

void CanvasGeometryTest::wheelAtLadderEnds_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("endIndex");

    QTest::newRow("forward at 16") << 120 << 0;
    QTest::newRow("backward at 1/32") << -120 << 34;
}

// Forty steps saturate at either end of the 35-entry ladder. One more step there must stop a
// running glide, yet change neither the scale, the origin nor the screen.
void CanvasGeometryTest::wheelAtLadderEnds()
{
    QFETCH(int, delta);
    QFETCH(int, endIndex);

    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    canvas.setImage(solidImage(400, 300, Qt::white), QRectF());
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));

    for (int i = 0; i < 40; ++i)
        wheel(&canvas, QPointF(123, 456), delta);
    QCOMPARE(access.scaleIndex(), endIndex);
    const QPointF origin = canvas.origin();

    // A glide under way is still stopped by the wheel, but nothing else changes.
    QPropertyAnimation* glide = access.flowAnimation();
    // The canvas's own flow animation is driven by hand over 500 pixels and ten seconds, so it is
    // still running when the wheel arrives.
    glide->setStartValue(origin);
    glide->setEndValue(origin + QPointF(500, 500));
    glide->setDuration(10000);
    glide->start();
    QTRY_VERIFY(canvas.origin() != origin);
    // Held still (paused) so that no glide step repaints during the check.
    glide->pause();
    const QPointF glided = canvas.origin();
    // The short wait lets paints queued by the glide steps land before the counter starts.
    QTest::qWait(20);
    PaintCounter paints(&canvas);

    wheel(&canvas, QPointF(123, 456), delta);
    QCOMPARE(glide->state(), QAbstractAnimation::Stopped);
    QCOMPARE(access.scaleIndex(), endIndex);
    QCOMPARE(canvas.origin(), glided);
    QTest::qWait(50);
    QCOMPARE(paints.count, 0);
}

void CanvasGeometryTest::wheelIgnored_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("no image") << "none";
    QTest::newRow("panning") << "pan";
    QTest::newRow("dragging a crop edge") << "crop";
}

// In each situation the wheel event must be left unaccepted, so Qt passes it on to the parent, and
// the scale and origin stay unchanged.
void CanvasGeometryTest::wheelIgnored()
{
    QFETCH(QString, situation);

    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    if (situation != "none")
        canvas.setImage(solidImage(400, 300, Qt::white), QRectF());
    if (situation == "pan")
        press(&canvas, Qt::RightButton, QPoint(300, 300));
    if (situation == "crop") {
        canvas.setClipEnable(true);
        move(&canvas, QPoint(200, 300)); // on the left edge line
        press(&canvas, Qt::LeftButton, QPoint(200, 300));
        // The edge drag must have begun, or this row would not exercise the crop case at all.
        QVERIFY(access.clipDragging());
    }
    const QPointF origin = canvas.origin();

    QWheelEvent event(QPointF(400, 300), QPointF(400, 300), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &event);
    QVERIFY(!event.isAccepted());
    QCOMPARE(access.scaleIndex(), 20);
    QCOMPARE(canvas.origin(), origin);
}

void CanvasGeometryTest::setOriginNoOps()
{
    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    PaintCounter paints(&canvas);

    // Without an image the origin cannot be set, so it stays at (0, 0).
    canvas.setOrigin(QPointF(10, 10));
    QCOMPARE(canvas.origin(), QPointF(0, 0));

    // A 100 x 100 picture centres at origin (-350, -250). The first paint is awaited and late ones
    // are drained before the count is reset.
    canvas.setImage(solidImage(100, 100, Qt::white), QRectF());
    QTRY_VERIFY(paints.count > 0);
    QTest::qWait(20);
    paints.count = 0;

    // Within 1e-12 on both axes is the same origin: no repaint.
    canvas.setOrigin(QPointF(-350 + 5e-13, -250 - 5e-13));
    QTest::qWait(50);
    QCOMPARE(paints.count, 0);
    // Exact equality shows the near value was discarded, not stored.
    QVERIFY(canvas.origin().x() == -350.0);

    // A tiny real move far from zero is still a move.
    canvas.setOrigin(QPointF(-350 + 1e-9, -250));
    // 1e-9 is far beyond the 1e-12 tolerance, so this origin is stored as given and repainted.
    QVERIFY(canvas.origin().x() == -350 + 1e-9);
    QTRY_VERIFY(paints.count > 0);
}

// Unlike centring, the origin property clamps nothing: any offset is stored, and the image
// rectangle is placed at its negation.
void CanvasGeometryTest::setOriginWithoutBound()
{
    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    canvas.setImage(solidImage(100, 80, Qt::white), QRectF());
    canvas.setScale(KorvoHDRCanvas::ZoomIn, QPointF(0, 0)); // 1/0.95

    // The property is what the animations write; it takes any offset.
    QVERIFY(canvas.setProperty("origin", QPointF(-5000.5, 7000.25)));
    QCOMPARE(canvas.origin(), QPointF(-5000.5, 7000.25));
    const double s = access.scale();
    // At origin (-5000.5, 7000.25) the rectangle's top-left is (5000.5, -7000.25), and its size is
    // 100 x 80 times the zoomed scale.
    QCOMPARE(access.imageRect(), QRectF(5000.5, -7000.25, 100 * s, 80 * s));
    QCOMPARE(canvas.property("origin").toPointF(), QPointF(-5000.5, 7000.25));
}

QTEST_MAIN(CanvasGeometryTest)
#include "tst_canvas_geometry.moc"
