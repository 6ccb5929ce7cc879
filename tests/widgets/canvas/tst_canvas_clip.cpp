/*
 * Tests crop mode on a 100 x 100 pattern picture centred in an 800 x 600 canvas that is never
 * shown. It covers switching crop on and off, cutting an initial crop rectangle to the picture,
 * the edge hit test and cursor shapes, dragging edges and corners within their limits, and reading
 * the cropped picture back. Each test builds a fresh CropFixture, sets an origin, enables crop and
 * sends mouse events. The crop rectangle is kept in picture coordinates, so panning leaves it on
 * the same pixels.
 */
#include "canvas_test_support.h"

#include <QtTest/QtTest>

using namespace canvastest;

// Lets the enum serve as a data column read with QFETCH.
Q_DECLARE_METATYPE(KorvoHDRCanvas::CursorStatus)

namespace {

// A 100 x 100 picture at factor 1 on an 800 x 600 canvas lies at (350, 250).
struct CropFixture
{
    CropFixture()
        : picture(patternImage(100, 100))
        , access(&canvas)
    {
        canvas.resize(800, 600);
        canvas.setImage(picture, QRectF());
    }

    // Hover to pick up an edge, then drag it with the left button.
    void drag(QPoint from, QPoint to)
    {
        move(&canvas, from);
        press(&canvas, Qt::LeftButton, from);
        move(&canvas, to, Qt::LeftButton);
        release(&canvas, Qt::LeftButton, to);
    }

    QImage picture;
    KorvoHDRCanvas canvas;
    // Members are built in declaration order, so picture is ready before the constructor body
    // passes it to setImage.
    KorvoHDRCanvasTestAccess access;
};

} // namespace

// Crop mode: switching, the edge hit test, dragging the edges and the cropped read-back.
class CanvasClipTest : public QObject
{
    Q_OBJECT

private slots:
    void switching();
    void initClipRectCutsToPicture_data();
    void initClipRectCutsToPicture();
    void hitTest_data();
    void hitTest();
    void drag_data();
    void drag();
    void pressOffTheEdgesDragsNothing();
    void panTakesPrecedence();
};

void CanvasClipTest::switching()
{
    KorvoHDRCanvas empty;
    empty.setClipEnable(true);
    // Crop cannot be switched on without a picture.
    QVERIFY(!empty.isClipEnabled());

    CropFixture f;
    QCOMPARE(f.access.defaultClipRect(), QRectF(0, 0, 100, 100));
    f.canvas.setClipEnable(true);
    QVERIFY(f.canvas.isClipEnabled());

    f.drag(QPoint(350, 300), QPoint(380, 300));
    // The left edge followed the pointer 30 pixels in, at factor 1.
    QCOMPARE(f.access.clipRect(), QRectF(30, 0, 70, 100));
    // Switching on again while on keeps the user's rectangle...
    f.canvas.setClipEnable(true);
    QCOMPARE(f.access.clipRect(), QRectF(30, 0, 70, 100));
    QCOMPARE(f.canvas.getImage().size(), QSize(70, 100));
    // ...off and on starts again from the default.
    f.canvas.setClipEnable(false);
    // With crop off, getImage returns the whole picture; the conversion makes the formats
    // comparable.
    QCOMPARE(f.canvas.getImage().convertToFormat(QImage::Format_RGB32), f.picture);
    f.canvas.setClipEnable(true);
    QCOMPARE(f.access.clipRect(), QRectF(0, 0, 100, 100));

    // A new picture leaves crop mode and ends a drag, but keeps the last hit.
    move(&f.canvas, QPoint(350, 300));
    press(&f.canvas, Qt::LeftButton, QPoint(350, 300));
    QVERIFY(f.access.clipDragging());
    f.canvas.setImage(patternImage(60, 40), QRectF());
    QVERIFY(!f.canvas.isClipEnabled());
    QVERIFY(!f.access.clipDragging());
    // The status keeps the Left hit from the hover at x 350.
    QCOMPARE(f.access.cursorStatus(), KorvoHDRCanvas::Left);
    QCOMPARE(f.access.defaultClipRect(), QRectF(0, 0, 60, 40));
    f.canvas.setClipEnable(true);
    QCOMPARE(f.canvas.getImage().size(), QSize(60, 40));
}

void CanvasClipTest::initClipRectCutsToPicture_data()
{
    QTest::addColumn<QRect>("given");
    QTest::addColumn<QRectF>("stored");

    // Picture 100 x 100.
    QTest::newRow("inside unchanged") << QRect(10, 20, 30, 40) << QRectF(10, 20, 30, 40);
    // (-10, -5, 50, 50) spans x -10 to 40 and y -5 to 45, which cut to the picture give (0, 0, 40,
    // 45).
    QTest::newRow("beyond top-left") << QRect(-10, -5, 50, 50) << QRectF(0, 0, 40, 45);
    // x 50 to 150 and y 40 to 140, cut at 100, give width 50 and height 60.
    QTest::newRow("beyond bottom-right") << QRect(50, 40, 100, 100) << QRectF(50, 40, 50, 60);
    QTest::newRow("beyond all sides") << QRect(-10, -10, 200, 300) << QRectF(0, 0, 100, 100);
}

void CanvasClipTest::initClipRectCutsToPicture()
{
    QFETCH(QRect, given);
    QFETCH(QRectF, stored);

    CropFixture f;
    f.access.initClipRect(given);
    QCOMPARE(f.access.defaultClipRect(), stored);
    QCOMPARE(f.access.clipRect(), stored);
    f.canvas.setClipEnable(true);
    QCOMPARE(f.access.clipRect(), stored);
}

void CanvasClipTest::hitTest_data()
{
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QRect>("crop"); // null: the whole picture
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<KorvoHDRCanvas::CursorStatus>("status");
    QTest::addColumn<Qt::CursorShape>("shape");

    const QPointF o(-350, -250);
    // The origin (-350, -250) puts the picture at (350, 250); a pointer counts as on an edge only
    // when closer than 3 pixels, so exactly 3.0 misses and 2.9 hits.
    QTest::newRow("3.0 inside the left edge is off it")
        << o << QRect() << QPoint(353, 300) << KorvoHDRCanvas::NoEdge << Qt::ArrowCursor;
    // Origin -350.1 puts the left edge at 350.1, which is 2.9 from x 353.
    QTest::newRow("2.9 inside the left edge is on it")
        << QPointF(-350.1, -250) << QRect() << QPoint(353, 300) << KorvoHDRCanvas::Left
        << Qt::SizeHorCursor;
    QTest::newRow("3.0 outside the left edge is off it")
        << o << QRect() << QPoint(347, 300) << KorvoHDRCanvas::NoEdge << Qt::ArrowCursor;
    // Origin -349.9 puts the left edge at 349.9, which is 2.9 from x 347.
    QTest::newRow("2.9 outside the left edge is on it")
        << QPointF(-349.9, -250) << QRect() << QPoint(347, 300) << KorvoHDRCanvas::Left
        << Qt::SizeHorCursor;
    QTest::newRow("right") << o << QRect() << QPoint(452, 300) << KorvoHDRCanvas::Right
                           << Qt::SizeHorCursor;
    QTest::newRow("top") << o << QRect() << QPoint(400, 252) << KorvoHDRCanvas::Top
                         << Qt::SizeVerCursor;
    QTest::newRow("bottom") << o << QRect() << QPoint(400, 348) << KorvoHDRCanvas::Bottom
                            << Qt::SizeVerCursor;
    // Within 3 of both the left edge (350) and the top edge (250).
    QTest::newRow("top-left") << o << QRect() << QPoint(351, 251) << KorvoHDRCanvas::TopLeft
                              << Qt::SizeFDiagCursor;
    QTest::newRow("top-right") << o << QRect() << QPoint(449, 251) << KorvoHDRCanvas::TopRight
                               << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left") << o << QRect() << QPoint(351, 349)
                                 << KorvoHDRCanvas::BottomLeft << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-right") << o << QRect() << QPoint(449, 349)
                                  << KorvoHDRCanvas::BottomRight << Qt::SizeFDiagCursor;
    QTest::newRow("inside") << o << QRect() << QPoint(400, 300) << KorvoHDRCanvas::NoEdge
                            << Qt::ArrowCursor;
    // The distance is measured to the whole line of an edge, so x 351 at y 10, far above the
    // picture, still hits Left.
    QTest::newRow("whole edge line, far above") << o << QRect() << QPoint(351, 10)
                                                << KorvoHDRCanvas::Left << Qt::SizeHorCursor;
    // The crop spans x 360 to 364, so x 362 is 2 from both sides and the left edge is chosen;
    // likewise y 262 picks the top of a crop spanning y 260 to 264.
    QTest::newRow("narrow crop: left wins") << o << QRect(10, 10, 4, 50) << QPoint(362, 300)
                                            << KorvoHDRCanvas::Left << Qt::SizeHorCursor;
    QTest::newRow("flat crop: top wins") << o << QRect(10, 10, 50, 4) << QPoint(380, 262)
                                         << KorvoHDRCanvas::Top << Qt::SizeVerCursor;
    // At factor 2 the crop (20, 30, 40, 40) spans x 340 to 420 and y 260 to 340, so (341, 339)
    // lies by its left and bottom edges.
    QTest::newRow("crop follows zoomed picture")
        << QPointF(-300, -200) << QRect(20, 30, 40, 40) << QPoint(341, 339)
        << KorvoHDRCanvas::BottomLeft << Qt::SizeBDiagCursor;
}

void CanvasClipTest::hitTest()
{
    QFETCH(QPointF, origin);
    QFETCH(QRect, crop);
    QFETCH(QPoint, pointer);
    QFETCH(KorvoHDRCanvas::CursorStatus, status);
    QFETCH(Qt::CursorShape, shape);

    CropFixture f;
    if (QTest::currentDataTag() == QByteArray("crop follows zoomed picture")) {
        // Factor 2 about the picture's centre: it now lies at (300, 200).
        f.canvas.setScale(KorvoHDRCanvas::ZoomIn, QPointF(50, 50));
        // Zooms step by step until the factor reaches 2; the check makes sure 2 is one of the
        // steps and was not passed over.
        while (f.access.scale() < 2.0)
            f.canvas.setScale(KorvoHDRCanvas::ZoomIn, QPointF(50, 50));
        QCOMPARE(f.access.scale(), 2.0);
    }
    // Set after zooming, so the origin asked for is the one in force.
    f.canvas.setOrigin(origin);
    if (!crop.isNull())
        f.access.initClipRect(crop);
    f.canvas.setClipEnable(true);

    // Starting at the centre resets the hit status to NoEdge, so each row sees a fresh change.
    move(&f.canvas, QPoint(400, 300)); // start from no edge
    move(&f.canvas, pointer);
    QCOMPARE(f.access.cursorStatus(), status);
    QCOMPARE(f.canvas.cursor().shape(), shape);
}

void CanvasClipTest::drag_data()
{
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRectF>("crop");
    QTest::addColumn<QRect>("copied"); // of the picture, by getImage

    // Picture 100 x 100 at (350, 250) unless the origin moves it.
    const QPointF o(-350, -250);
    QTest::newRow("left inward") << o << QPoint(350, 300) << QPoint(380, 300)
                                 << QRectF(30, 0, 70, 100) << QRect(30, 0, 70, 100);
    // Dragged to x 500, the left edge would sit at 150 of the picture, but it stops at 90, ten
    // short of the right edge at 100.
    QTest::newRow("left stops 10 before the right edge")
        << o << QPoint(350, 300) << QPoint(500, 300) << QRectF(90, 0, 10, 100)
        << QRect(90, 0, 10, 100);
    QTest::newRow("left stops at the picture") << o << QPoint(350, 300) << QPoint(200, 300)
                                               << QRectF(0, 0, 100, 100) << QRect(0, 0, 100, 100);
    QTest::newRow("right inward") << o << QPoint(450, 300) << QPoint(420, 300)
                                  << QRectF(0, 0, 70, 100) << QRect(0, 0, 70, 100);
    QTest::newRow("right stops at the picture border")
        << o << QPoint(450, 300) << QPoint(700, 300) << QRectF(0, 0, 100, 100)
        << QRect(0, 0, 100, 100);
    // At x 300 the right edge would sit at -50, so it stops at 10.
    QTest::newRow("right stops 10 after the left edge")
        << o << QPoint(450, 300) << QPoint(300, 300) << QRectF(0, 0, 10, 100)
        << QRect(0, 0, 10, 100);
    QTest::newRow("top stops 10 before the bottom")
        << o << QPoint(400, 250) << QPoint(400, 500) << QRectF(0, 90, 100, 10)
        << QRect(0, 90, 100, 10);
    QTest::newRow("bottom stops at the picture") << o << QPoint(400, 350) << QPoint(400, 590)
                                                 << QRectF(0, 0, 100, 100)
                                                 << QRect(0, 0, 100, 100);
    QTest::newRow("top-left") << o << QPoint(350, 250) << QPoint(380, 270)
                              << QRectF(30, 20, 70, 80) << QRect(30, 20, 70, 80);
    // The right edge moves 40 left to 60 and the top moves 40 down, giving (0, 40, 60, 60).
    QTest::newRow("top-right") << o << QPoint(450, 250) << QPoint(410, 290)
                               << QRectF(0, 40, 60, 60) << QRect(0, 40, 60, 60);
    QTest::newRow("bottom-left") << o << QPoint(350, 350) << QPoint(360, 320)
                                 << QRectF(10, 0, 90, 70) << QRect(10, 0, 90, 70);
    QTest::newRow("bottom-right beyond the picture")
        << o << QPoint(450, 350) << QPoint(600, 500) << QRectF(0, 0, 100, 100)
        << QRect(0, 0, 100, 100);
    // Dragged far up and to the left, the right and bottom edges stop 10 past the left and top
    // edges.
    QTest::newRow("bottom-right both limits")
        << o << QPoint(450, 350) << QPoint(100, 100) << QRectF(0, 0, 10, 10)
        << QRect(0, 0, 10, 10);
    // Fractional edges are kept; getImage rounds x and width separately.
    QTest::newRow("fractional left rounds") << QPointF(-350.4, -250) << QPoint(351, 300)
                                            << QPoint(370, 300) << QRectF(19.6, 0, 80.4, 100)
                                            << QRect(20, 0, 80, 100);
    // Rounded to (1, 0, 100, 100), one column beyond the picture: only the
    // picture's own pixels come back.
    QTest::newRow("rounding past the border") << QPointF(-350.5, -250) << QPoint(351, 300)
                                              << QPoint(351, 300) << QRectF(0.5, 0, 99.5, 100)
                                              << QRect(1, 0, 99, 100);
}

void CanvasClipTest::drag()
{
    QFETCH(QPointF, origin);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRectF, crop);
    QFETCH(QRect, copied);

    CropFixture f;
    f.canvas.setOrigin(origin);
    f.canvas.setClipEnable(true);
    move(&f.canvas, QPoint(400, 300));
    move(&f.canvas, from);
    QVERIFY(f.access.cursorStatus() != KorvoHDRCanvas::NoEdge);
    press(&f.canvas, Qt::LeftButton, from);
    QVERIFY(f.access.clipDragging());
    QVERIFY(f.access.clipRect() == f.access.defaultClipRect()); // the press moves nothing
    // The edge goes to the pointer's picture position rather than moving by the drag distance:
    // with origin -350.4, x 370 gives 370 - 350.4 = 19.6.
    move(&f.canvas, to, Qt::LeftButton);
    release(&f.canvas, Qt::LeftButton, to);
    QVERIFY(!f.access.clipDragging());

    const QRectF got = f.access.clipRect();
    // Compared with a tolerance, since fractional edges come from double arithmetic.
    QVERIFY2(qAbs(got.x() - crop.x()) < 1e-9 && qAbs(got.y() - crop.y()) < 1e-9
                 && qAbs(got.width() - crop.width()) < 1e-9
                 && qAbs(got.height() - crop.height()) < 1e-9,
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
    const QImage image = f.canvas.getImage().convertToFormat(QImage::Format_RGB32);
    // Each pattern pixel is unique, so any offset in the copied region shows as a mismatch.
    QCOMPARE(image, f.picture.copy(copied));
}

void CanvasClipTest::pressOffTheEdgesDragsNothing()
{
    CropFixture f;
    f.canvas.setClipEnable(true);
    move(&f.canvas, QPoint(400, 300));
    QCOMPARE(f.access.cursorStatus(), KorvoHDRCanvas::NoEdge);
    press(&f.canvas, Qt::LeftButton, QPoint(400, 300));
    // A press away from every edge starts no drag.
    QVERIFY(!f.access.clipDragging());

    // Moving onto an edge with the button held only updates the hit test.
    move(&f.canvas, QPoint(350, 300), Qt::LeftButton);
    QCOMPARE(f.access.cursorStatus(), KorvoHDRCanvas::Left);
    QCOMPARE(f.canvas.cursor().shape(), Qt::SizeHorCursor);
    move(&f.canvas, QPoint(380, 300), Qt::LeftButton);
    QCOMPARE(f.access.clipRect(), QRectF(0, 0, 100, 100));
    release(&f.canvas, Qt::LeftButton, QPoint(380, 300));
    // After the release at x 380, 30 pixels inside the left edge, the status and cursor show no
    // edge again.
    QCOMPARE(f.access.cursorStatus(), KorvoHDRCanvas::NoEdge);
    QCOMPARE(f.canvas.cursor().shape(), Qt::ArrowCursor);
}

void CanvasClipTest::panTakesPrecedence()
{
    CropFixture f;
    f.canvas.setClipEnable(true);
    move(&f.canvas, QPoint(350, 300));
    QCOMPARE(f.access.cursorStatus(), KorvoHDRCanvas::Left);

    press(&f.canvas, Qt::RightButton, QPoint(350, 300));
    move(&f.canvas, QPoint(400, 250), Qt::RightButton);
    // The pointer moved by (+50, -50) and the origin by the opposite amount, from (-350, -250) to
    // (-400, -200), which puts the picture at (400, 200).
    QCOMPARE(f.canvas.origin(), QPointF(-400, -200));
    // The right button pans even on an edge: the crop hit stays Left and the cursor is a closed
    // hand.
    QCOMPARE(f.access.cursorStatus(), KorvoHDRCanvas::Left);
    QCOMPARE(f.canvas.cursor().shape(), Qt::ClosedHandCursor);
    release(&f.canvas, Qt::RightButton, QPoint(400, 250));
    f.canvas.stopMove();
    // The crop stays on the same picture pixels.
    QCOMPARE(f.access.clipRect(), QRectF(0, 0, 100, 100));
    move(&f.canvas, QPoint(401, 250));
    // The left edge now lies at x 400, so x 401 still hits it.
    QCOMPARE(f.access.cursorStatus(), KorvoHDRCanvas::Left);
}

QTEST_MAIN(CanvasClipTest)
#include "tst_canvas_clip.moc"
