#include "KorvoHDRCanvas.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QtMath>
#include <QtGui/QCursor>
#include <QtGui/QMouseEvent>

namespace {

const int kPanDeadZone = 4;      // screen pixels, on at least one axis
const int kGlideDuration = 500;  // ms
const int kSpringDuration = 50;  // ms

} // namespace

void KorvoHDRCanvas::panPress(QMouseEvent* event)
{
    m_rightButtonDown = true;
    m_panning = true;
    const QPoint global = event->globalPosition().toPoint();
    m_pressPos = global;
    m_pressOrigin = m_origin;
    m_lastMovePos = global;
    m_lastCursorPos = QPointF(global);
    m_speed = QPointF(0, 0);
    m_flowAnimation->stop();
    m_springAnimation->stop();
    m_speedTimer.start();
    setCursor(Qt::ClosedHandCursor);
}

void KorvoHDRCanvas::panMove(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    if (qAbs(global.x() - m_lastMovePos.x()) < kPanDeadZone
        && qAbs(global.y() - m_lastMovePos.y()) < kPanDeadZone)
        return;
    m_lastMovePos = global;
    // Always measured from the press, so the moves skipped above lose nothing
    // and the picture follows the pointer one to one at every zoom factor.
    setOrigin(QPointF(m_pressOrigin.x() - (global.x() - m_pressPos.x()),
                      m_pressOrigin.y() - (global.y() - m_pressPos.y())));
}

void KorvoHDRCanvas::panRelease()
{
    m_rightButtonDown = false;
    m_panning = false;
    m_speedTimer.stop();
    unsetCursor();
    flow();
}

void KorvoHDRCanvas::refreshSpeed()
{
    m_speed = QPointF(QCursor::pos()) - m_lastCursorPos;
    m_lastCursorPos = QPointF(QCursor::pos());
}

void KorvoHDRCanvas::flow()
{
    const double s = currentScale();
    if (!m_hasImage || m_speed.isNull() || s == 0.0)
        return;

    m_flowAnimation->setEasingCurve(QEasingCurve::OutQuad);
    m_flowAnimation->setStartValue(m_origin);

    // Amounts in picture pixels. Glides to the right and downward are held to
    // a third of the picture; the comparisons are signed, so the other
    // directions are not.
    const int thirdWidth = m_pixmap.width() / 3;
    const int thirdHeight = m_pixmap.height() / 3;
    double sx = m_speed.x() / s;
    if (thirdWidth < sx)
        sx = thirdWidth;
    double sy = m_speed.y() / s;
    if (thirdHeight < sy)
        sy = thirdHeight;
    // Keep the direction of the flick when the vertical amount was cut. With
    // no vertical speed g is not a number and every comparison is false.
    const double g = sy * m_speed.x() / m_speed.y();
    if (g < sx)
        sx = g;

    m_flowAnimation->setEndValue(QPointF(m_origin.x() - sx * s, m_origin.y() - sy * s));
    m_flowAnimation->setDuration(kGlideDuration);
    m_flowAnimation->start(QAbstractAnimation::KeepWhenStopped);
}

void KorvoHDRCanvas::checkImageIsOutCanves()
{
    const int ww = width();
    const int wh = height();
    const QPointF centre(ww / 2, wh / 2);
    if (m_imageRect.contains(centre))
        return;

    // On an axis where the picture has left the widget entirely, bring its
    // nearest edge to the centre line; an axis where it still overlaps keeps
    // its offset.
    const double s = currentScale();
    QPointF target = m_origin;
    if (ww < m_imageRect.x())
        target.setX(-centre.x());
    else if (m_imageRect.x() + m_imageRect.width() < 0)
        target.setX(m_pixmap.width() * s - centre.x());
    if (wh < m_imageRect.y())
        target.setY(-centre.y());
    else if (m_imageRect.y() + m_imageRect.height() < 0)
        target.setY(m_pixmap.height() * s - centre.y());

    m_springAnimation->setStartValue(m_origin);
    m_springAnimation->setEndValue(target);
    m_springAnimation->setDuration(kSpringDuration);
    m_springAnimation->start(QAbstractAnimation::KeepWhenStopped);
}

void KorvoHDRCanvas::stopMove()
{
    m_flowAnimation->stop();
    m_springAnimation->stop();
}
