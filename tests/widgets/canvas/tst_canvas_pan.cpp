/*
 * Drives right-button panning with synthetic press, move and release events and checks how the
 * origin follows. It covers a dead zone before each applied move, a timer that samples pointer
 * speed during the drag, a glide animation started from that speed on release, and a spring
 * animation that pulls a lost picture back so an edge meets the widget's centre line. Because the
 * timer samples the pointer, tests place the cursor with QCursor::setPos alongside each event.
 * Helpers zoom by ladder index, stage a flick with an exact speed, and report whether both
 * animations have stopped.
 */
#include "canvas_test_support.h"

#include <QtGui/QCursor>
#include <QtTest/QtTest>

using namespace canvastest;

namespace {

const QPoint kPress(300, 300);

// Only zooms in, so it reaches indices at or below the current one. Callers needing a larger index
// zoom out themselves.
void zoomTo(KorvoHDRCanvas& canvas, int index)
{
    KorvoHDRCanvasTestAccess access(&canvas);
    while (access.scaleIndex() > index)
        canvas.setScale(KorvoHDRCanvas::ZoomIn, QPointF(0, 0));
}

// A right-button drag by `drag` whose last sample period moved the pointer by
// `speed`, released there. The speed sample is taken by hand and no events
// are processed in between, so the timer cannot replace it.
void flick(KorvoHDRCanvas& canvas, QPoint drag, QPoint speed)
{
    KorvoHDRCanvasTestAccess access(&canvas);
    QCursor::setPos(kPress);
    press(&canvas, Qt::RightButton, kPress);
    // Putting the second-to-last sample at drag - speed makes the final period's motion exactly
    // speed. For example, drag (500, 0) with speed (300, 0) samples (500, 300) and then (800,
    // 300).
    const QPoint beforeLast = kPress + drag - speed;
    QCursor::setPos(beforeLast);
    move(&canvas, beforeLast, Qt::RightButton);
    // The first refresh sets the baseline that the second measures from.
    access.refreshSpeed();
    QCursor::setPos(kPress + drag);
    move(&canvas, kPress + drag, Qt::RightButton);
    access.refreshSpeed();
    // Guards the staging: if the measured speed differs from speed, the glide expectations would
    // mean nothing.
    QCOMPARE(access.speed(), QPointF(speed));
    release(&canvas, Qt::RightButton, kPress + drag);
}

// True once neither the glide nor the spring-back is running.
bool settled(KorvoHDRCanvas& canvas)
{
    KorvoHDRCanvasTestAccess access(&canvas);
    return access.flowAnimation()->state() == QAbstractAnimation::Stopped
        && access.springAnimation()->state() == QAbstractAnimation::Stopped;
}

} // namespace

// Right-button panning, the glide after release and the spring-back.
class CanvasPanTest : public QObject
{
    Q_OBJECT

private slots:
    void followsPointerBeyondDeadZone_data();
    void followsPointerBeyondDeadZone();
    void holdingStillStopsTheGlide();
    void glide_data();
    void glide();
    void springBack_data();
    void springBack();
    void rightPressStopsGlide();
    void leftButtonLeavesPanAlone();
};

void CanvasPanTest::followsPointerBeyondDeadZone_data()
{
    // A move applies only when it differs by 4 or more on some axis from the last applied point,
    // which is the press at first. It then applies in full on both axes, shifting the origin by
    // the negated difference: (304, 301) gives (-4, -1).
    QTest::addColumn<int>("scaleIndex");
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QPointF>("shift");

    // Press at (300, 300); shift = origin change after the last move.
    QTest::newRow("3 on both axes is ignored") << 20 << QList<QPoint>{{303, 303}} << QPointF(0, 0);
    QTest::newRow("-3 on both axes is ignored") << 20 << QList<QPoint>{{297, 297}} << QPointF(0, 0);
    QTest::newRow("4 on one axis moves") << 20 << QList<QPoint>{{304, 301}} << QPointF(-4, -1);
    QTest::newRow("-4 on the other axis moves") << 20 << QList<QPoint>{{302, 296}}
                                                << QPointF(-2, 4);
    // (302, 300) and (303, 302) stay within 3 of the press. (290, 310) is 10 away, so the origin
    // moves by (10, -10) from the press.
    QTest::newRow("skipped moves catch up from the press")
        << 20 << QList<QPoint>{{302, 300}, {303, 302}, {290, 310}} << QPointF(10, -10);
    // (305, 300) applies, but (307, 300) is only 2 past it and is dropped. In the next row, (309,
    // 300) is 4 past and brings the total to -9.
    QTest::newRow("dead zone counts from the last applied move")
        << 20 << QList<QPoint>{{305, 300}, {307, 300}} << QPointF(-5, 0);
    QTest::newRow("then moves again") << 20 << QList<QPoint>{{305, 300}, {307, 300}, {309, 300}}
                                      << QPointF(-9, 0);
    // The shift is in widget pixels whatever the factor.
    QTest::newRow("one to one at factor 4") << 6 << QList<QPoint>{{350, 270}} << QPointF(-50, 30);
    QTest::newRow("one to one at 1/32") << 34 << QList<QPoint>{{350, 270}} << QPointF(-50, 30);
}

void CanvasPanTest::followsPointerBeyondDeadZone()
{
    QFETCH(int, scaleIndex);
    QFETCH(QList<QPoint>, moves);
    QFETCH(QPointF, shift);

    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    canvas.setImage(solidImage(400, 300, Qt::white), QRectF());
    // zoomTo only zooms in; the loop below reaches indices above the fitted 20, such as 34.
    zoomTo(canvas, scaleIndex);
    while (KorvoHDRCanvasTestAccess(&canvas).scaleIndex() < scaleIndex)
        canvas.setScale(KorvoHDRCanvas::ZoomOut, QPointF(0, 0));
    const QPointF start = canvas.origin();

    press(&canvas, Qt::RightButton, kPress);
    // The closed hand shows from the press, before any move has passed the dead zone.
    QCOMPARE(canvas.cursor().shape(), Qt::ClosedHandCursor);
    for (const QPoint& p : moves)
        move(&canvas, p, Qt::RightButton);
    QCOMPARE(canvas.origin(), start + shift);

    release(&canvas, Qt::RightButton, moves.last());
    QCOMPARE(canvas.cursor().shape(), Qt::ArrowCursor);
}

void CanvasPanTest::holdingStillStopsTheGlide()
{
    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    canvas.setImage(solidImage(400, 300, Qt::white), QRectF());

    // Each sample lasts one period only, too short to poll for: record them
    // (this connection runs after the canvas's own).
    QList<QPointF> samples;
    connect(access.speedTimer(), &QTimer::timeout, &canvas,
            [&] { samples << access.speed(); });

    QCursor::setPos(kPress);
    press(&canvas, Qt::RightButton, kPress);
    // The speed timer starts with the right press and stops at release.
    QVERIFY(access.speedTimerActive());
    QCursor::setPos(kPress + QPoint(30, 0));
    move(&canvas, kPress + QPoint(30, 0), Qt::RightButton);
    // The timer samples the pointer: first the move, then a still period.
    QTRY_VERIFY(samples.size() >= 2);
    // The first period saw the whole 30-pixel move and later periods saw none, so the speed at
    // release is zero.
    QCOMPARE(samples.first(), QPointF(30, 0));
    QCOMPARE(samples.last(), QPointF(0, 0));
    const QPointF origin = canvas.origin();

    // Releasing at zero speed starts no glide. The picture, now at x 230..630, still covers the
    // centre, so no spring-back starts either.
    release(&canvas, Qt::RightButton, kPress + QPoint(30, 0));
    QVERIFY(!access.speedTimerActive());
    QCOMPARE(access.flowAnimation()->state(), QAbstractAnimation::Stopped);
    QTest::qWait(100);
    QCOMPARE(canvas.origin(), origin);
    QCOMPARE(access.springAnimation()->state(), QAbstractAnimation::Stopped);
}

void CanvasPanTest::glide_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("scaleIndex");
    QTest::addColumn<QPoint>("speed");
    QTest::addColumn<QPointF>("glide"); // further origin change, screen pixels

    // Glide carries the speed on for 500 ms. In these rows rightward and downward flicks are cut
    // to a third of the picture's width or height in picture pixels, while leftward and upward
    // ones pass whole.
    QTest::newRow("30 right carries on 30") << QSize(3000, 2000) << 20 << QPoint(30, 0)
                                            << QPointF(-30, 0);
    QTest::newRow("diagonal carries on") << QSize(3000, 2000) << 20 << QPoint(30, 10)
                                         << QPointF(-30, -10);
    // 600 / 3 = 200, so a 3000-pixel flick to the right becomes 200.
    QTest::newRow("right flick cut to a third") << QSize(600, 400) << 20 << QPoint(3000, 0)
                                                << QPointF(-200, 0);
    QTest::newRow("left flick not cut") << QSize(600, 400) << 20 << QPoint(-3000, 0)
                                        << QPointF(3000, 0);
    QTest::newRow("downward flick cut to a third") << QSize(600, 600) << 20 << QPoint(0, 900)
                                                   << QPointF(0, -200);
    QTest::newRow("upward flick not cut") << QSize(600, 600) << 20 << QPoint(0, -900)
                                          << QPointF(0, 900);
    // Only the vertical 900 exceeds 600 / 3 = 200. Both axes are scaled by 200/900, so (900, 900)
    // becomes (200, 200) and the direction survives, although the horizontal 900 is under 3000 /
    // 3.
    QTest::newRow("cut vertical amount keeps the direction")
        << QSize(3000, 600) << 20 << QPoint(900, 900) << QPointF(-200, -200);
    QTest::newRow("factor 2 carries on in screen pixels") << QSize(3000, 2000) << 11
                                                          << QPoint(30, 0) << QPointF(-30, 0);
    // The cut of 200 picture pixels shows as 400 screen pixels at factor 2.
    QTest::newRow("factor 2 cut in picture pixels") << QSize(600, 400) << 11 << QPoint(3000, 0)
                                                    << QPointF(-400, 0);
}

void CanvasPanTest::glide()
{
    QFETCH(QSize, picture);
    QFETCH(int, scaleIndex);
    QFETCH(QPoint, speed);
    QFETCH(QPointF, glide);

    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    canvas.setImage(solidImage(picture.width(), picture.height(), Qt::white), QRectF());
    zoomTo(canvas, scaleIndex);
    const QPointF start = canvas.origin();

    // The drag equals the speed, so release leaves the origin at start - speed, and the glide
    // starts from there.
    flick(canvas, speed, speed);
    const QPointF released = start - QPointF(speed);
    QCOMPARE(canvas.origin(), released);

    QPropertyAnimation* flow = access.flowAnimation();
    QCOMPARE(flow->state(), QAbstractAnimation::Running);
    // The glide has a fixed 500 ms duration with OutQuad easing and ends at released + glide.
    QCOMPARE(flow->duration(), 500);
    QCOMPARE(flow->easingCurve().type(), QEasingCurve::OutQuad);
    QCOMPARE(flow->startValue().toPointF(), released);
    QCOMPARE(flow->endValue().toPointF(), released + glide);

    QTRY_VERIFY(flow->state() == QAbstractAnimation::Stopped);
    if (!access.imageRect().contains(QPointF(400, 300)))
        return; // the spring-back takes over; see springBack
    QCOMPARE(canvas.origin(), released + glide);
}

void CanvasPanTest::springBack_data()
{
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<QPoint>("speed");
    // Rightward and downward speeds are cut to 100, a third of 300, so the wholly right row ends
    // at 250 + 500 + 100 = 850. Leftward and upward speeds pass whole, so the wholly above row
    // ends at 150 - 450 - 400 = -700. The overlapping row ends at 250 + 300 + 50 = 600, still
    // inside the widget.
    QTest::addColumn<QPointF>("settledOrigin");

    // Picture 300 x 300 at factor 1 on 800 x 600, origin (-250, -150) before the drag.
    // Ends at x = 850: left edge onto the centre line x = 400.
    QTest::newRow("wholly right") << QPoint(500, 0) << QPoint(300, 0) << QPointF(-400, -150);
    // Ends at x = -550: right edge onto the centre line.
    QTest::newRow("wholly left") << QPoint(-500, 0) << QPoint(-300, 0) << QPointF(-100, -150);
    // Ends at y = 650: top edge onto the centre line y = 300.
    QTest::newRow("wholly below") << QPoint(0, 400) << QPoint(0, 200) << QPointF(-250, -300);
    // Ends at y = -700: bottom edge onto the centre line.
    QTest::newRow("wholly above") << QPoint(0, -450) << QPoint(0, -400) << QPointF(-250, 0);
    // Ends at x = 600: the centre is uncovered but the picture overlaps, so it stays.
    QTest::newRow("overlapping stays") << QPoint(300, 0) << QPoint(50, 0) << QPointF(-600, -150);
    // Ends covering the centre: no spring-back at all.
    QTest::newRow("covering the centre") << QPoint(40, 0) << QPoint(20, 0) << QPointF(-310, -150);
}

void CanvasPanTest::springBack()
{
    QFETCH(QPoint, drag);
    QFETCH(QPoint, speed);
    QFETCH(QPointF, settledOrigin);

    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    canvas.setImage(solidImage(300, 300, Qt::white), QRectF());
    QCOMPARE(canvas.origin(), QPointF(-250, -150));

    flick(canvas, drag, speed);
    QTRY_VERIFY(access.flowAnimation()->state() == QAbstractAnimation::Stopped);
    // Waits for the glide, then for any spring-back that follows it.
    QTRY_VERIFY(settled(canvas));
    QCOMPARE(canvas.origin(), settledOrigin);
    // A valid end value means a spring-back ran; it lasts 50 ms and moves linearly.
    if (access.springAnimation()->endValue().isValid()) {
        QCOMPARE(access.springAnimation()->duration(), 50);
        QCOMPARE(access.springAnimation()->easingCurve().type(), QEasingCurve::Linear);
    }
}

void CanvasPanTest::rightPressStopsGlide()
{
    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    canvas.setImage(solidImage(300, 300, Qt::white), QRectF());

    // This glide would end with the picture off the left and spring back.
    flick(canvas, QPoint(-500, 0), QPoint(-300, 0));
    const QPointF released = canvas.origin();
    // Waits until the glide has visibly moved before interrupting it.
    QTRY_VERIFY(canvas.origin().x() > released.x() + 1);
    QCOMPARE(access.flowAnimation()->state(), QAbstractAnimation::Running);
    QCursor::setPos(kPress);
    press(&canvas, Qt::RightButton, kPress);
    QCOMPARE(access.flowAnimation()->state(), QAbstractAnimation::Stopped);
    const QPointF stoppedAt = canvas.origin();
    // Released at origin x = 250 and bound for 550, the glide was caught part way.
    QVERIFY(stoppedAt.x() > 250 && stoppedAt.x() < 550);

    QTest::qWait(600);
    // The picture now lies wholly left of the centre line, yet with the right button held no
    // spring-back starts, even after the glide's full 500 ms.
    QCOMPARE(canvas.origin(), stoppedAt);
    QCOMPARE(access.springAnimation()->state(), QAbstractAnimation::Stopped);
    release(&canvas, Qt::RightButton, kPress);
}

// Left-button events outside crop mode do not pan. During a right-button pan they neither end it
// nor move the origin.
void CanvasPanTest::leftButtonLeavesPanAlone()
{
    KorvoHDRCanvas canvas;
    canvas.resize(800, 600);
    KorvoHDRCanvasTestAccess access(&canvas);
    canvas.setImage(solidImage(300, 300, Qt::white), QRectF());
    const QPointF start = canvas.origin();

    // A left drag outside crop mode pans nothing.
    press(&canvas, Qt::LeftButton, kPress);
    move(&canvas, kPress + QPoint(50, 50), Qt::LeftButton);
    release(&canvas, Qt::LeftButton, kPress + QPoint(50, 50));
    QCOMPARE(canvas.origin(), start);
    QVERIFY(!access.speedTimerActive());

    // Left press and release in the middle of a pan neither end nor disturb it.
    QCursor::setPos(kPress);
    press(&canvas, Qt::RightButton, kPress);
    move(&canvas, kPress + QPoint(20, 0), Qt::RightButton);
    press(&canvas, Qt::LeftButton, kPress + QPoint(20, 0));
    release(&canvas, Qt::LeftButton, kPress + QPoint(20, 0));
    QVERIFY(access.speedTimerActive());
    QCOMPARE(canvas.cursor().shape(), Qt::ClosedHandCursor);
    move(&canvas, kPress + QPoint(40, 0), Qt::RightButton);
    // The pan continues as if the left click never happened: 40 pixels to the right moves the
    // origin by -40.
    QCOMPARE(canvas.origin(), start - QPointF(40, 0));
    release(&canvas, Qt::RightButton, kPress + QPoint(40, 0));
    QVERIFY(!access.speedTimerActive());
}

QTEST_MAIN(CanvasPanTest)
#include "tst_canvas_pan.moc"
