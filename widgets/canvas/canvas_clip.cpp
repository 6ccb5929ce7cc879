/*
 * Keeps a crop rectangle in picture coordinates and lets the user drag its edges. Hit testing
 * happens in widget coordinates and yields a nine-cell index, row * 3 + column, stored as
 * m_cursorStatus. A left press starts a drag only over an edge cell; moves then resize through
 * that stored cell, and otherwise re-test and set the cursor; release ends the drag and re-tests.
 * initClipRect must first give a non-empty default rectangle, or crop mode cannot be switched on.
 */
#include "KorvoHDRCanvas.h"

#include <QtCore/QtMath>

namespace {

const double kHitDistance = 3.0;  // widget pixels, strictly less than
const double kMinClipSize = 10.0; // picture pixels

} // namespace

void KorvoHDRCanvas::setClipEnable(bool enable)
{
    if (enable == m_clipEnabled)
        return;
    // With an empty default rectangle crop mode is forced off, whichever way was asked.
    if (m_defaultClipRect.width() <= 0 || m_defaultClipRect.height() <= 0) {
        m_clipEnabled = false;
        return;
    }
    m_clipEnabled = enable;
    // Switching on restarts from the default rectangle; switching off leaves m_clipRect as it was.
    if (enable)
        m_clipRect = m_defaultClipRect;
}

bool KorvoHDRCanvas::isClipEnabled() const
{
    return m_clipEnabled;
}

QRect KorvoHDRCanvas::clipRect() const
{
    // toRect rounds the fractional edges to whole pixels.
    if (m_clipEnabled)
        return m_clipRect.toRect();
    return QRect(0, 0, m_pixmap.width(), m_pixmap.height());
}

void KorvoHDRCanvas::initClipRect(const QRect& rect)
{
    QRectF d(rect);
    const QRectF picture(0, 0, m_pixmap.width(), m_pixmap.height());
    // setLeft and setTop keep the far edge, so the rectangle shrinks: (-5, 0, 20, 10) on a
    // 100-pixel-wide picture becomes (0, 0, 15, 10).
    if (picture.left() > d.left())
        d.setLeft(picture.left());
    if (d.x() + d.width() > picture.x() + picture.width())
        d.setWidth(picture.x() + picture.width() - d.x());
    if (picture.top() > d.top())
        d.setTop(picture.top());
    if (d.y() + d.height() > picture.y() + picture.height())
        d.setHeight(picture.y() + picture.height() - d.y());
    m_defaultClipRect = d;
    m_clipRect = d;
}

KorvoHDRCanvas::CursorStatus KorvoHDRCanvas::testCursor(QPoint pos) const
{
    const QPointF a = coordImageToUi(m_clipRect.topLeft());
    const QPointF b = coordImageToUi(
        QPointF(m_clipRect.x() + m_clipRect.width(), m_clipRect.y() + m_clipRect.height()));

    // Whole edge lines, not only the segments between the corners; on a very
    // narrow rectangle the left and top lines win.
    int column = 1;
    // Column 0 is the left line, 2 the right, 1 neither; rows work the same way, so the middle
    // cell, index 4, means no edge is near.
    if (qAbs(pos.x() - a.x()) < kHitDistance)
        column = 0;
    else if (qAbs(pos.x() - b.x()) < kHitDistance)
        column = 2;
    int row = 1;
    if (qAbs(pos.y() - a.y()) < kHitDistance)
        row = 0;
    else if (qAbs(pos.y() - b.y()) < kHitDistance)
        row = 2;
    return CursorStatus(row * 3 + column);
}

void KorvoHDRCanvas::setClipCursor(CursorStatus status)
{
    switch (status) {
    case TopLeft:
    case BottomRight:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case TopRight:
    case BottomLeft:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case Top:
    case Bottom:
        setCursor(Qt::SizeVerCursor);
        break;
    case Left:
    case Right:
        setCursor(Qt::SizeHorCursor);
        break;
    default:
        unsetCursor();
        break;
    }
}

void KorvoHDRCanvas::resizeClip(QPoint pos)
{
    // The pointer is moved into picture coordinates, where the size and bound limits apply.
    QPointF p = coordUiToImage(QPointF(pos));
    const double left = m_clipRect.x();
    const double top = m_clipRect.y();
    const double right = m_clipRect.x() + m_clipRect.width();
    const double bottom = m_clipRect.y() + m_clipRect.height();
    const double pw = m_pixmap.width();
    const double ph = m_pixmap.height();

    const bool movesLeft =
        m_cursorStatus == TopLeft || m_cursorStatus == Left || m_cursorStatus == BottomLeft;
    const bool movesRight =
        m_cursorStatus == TopRight || m_cursorStatus == Right || m_cursorStatus == BottomRight;
    const bool movesTop =
        m_cursorStatus == TopLeft || m_cursorStatus == Top || m_cursorStatus == TopRight;
    const bool movesBottom =
        m_cursorStatus == BottomLeft || m_cursorStatus == Bottom || m_cursorStatus == BottomRight;

    // Minimum size first, then the picture bound, so the bound wins.
    if (movesLeft) {
        // The moved edge stays at least kMinClipSize from the fixed one: with right at 50,
        // dragging the left edge to 45 stops it at 40.
        if (right <= p.x() + kMinClipSize)
            p.setX(right - kMinClipSize);
        if (p.x() < 0)
            p.setX(0);
    }
    if (movesRight) {
        if (p.x() - kMinClipSize <= left)
            p.setX(left + kMinClipSize);
        if (p.x() > pw)
            p.setX(pw);
    }
    if (movesTop) {
        if (bottom <= p.y() + kMinClipSize)
            p.setY(bottom - kMinClipSize);
        if (p.y() < 0)
            p.setY(0);
    }
    if (movesBottom) {
        if (p.y() - kMinClipSize <= top)
            p.setY(top + kMinClipSize);
        if (p.y() > ph)
            p.setY(ph);
    }

    // Right and bottom edges are set through width and height measured from the unchanged left and
    // top.
    switch (m_cursorStatus) {
    case TopLeft:
        m_clipRect.setTopLeft(p);
        break;
    case Top:
        m_clipRect.setTop(p.y());
        break;
    case TopRight:
        m_clipRect.setTopRight(p);
        break;
    case Left:
        m_clipRect.setLeft(p.x());
        break;
    case Right:
        m_clipRect.setWidth(p.x() - left);
        break;
    case BottomLeft:
        m_clipRect.setBottomLeft(p);
        break;
    case Bottom:
        m_clipRect.setHeight(p.y() - top);
        break;
    case BottomRight:
        m_clipRect.setWidth(p.x() - left);
        m_clipRect.setHeight(p.y() - top);
        break;
    default:
        break;
    }
    update();
}

void KorvoHDRCanvas::clipPress()
{
    // Which edges the drag moves is fixed by the cell stored on the last move before this press.
    if (m_clipEnabled && m_cursorStatus != NoEdge)
        m_clipDragging = true;
}

void KorvoHDRCanvas::clipMove(QPoint pos)
{
    // The cell is not re-tested while dragging, so the grabbed edge stays grabbed even when the
    // pointer leaves it.
    if (m_clipDragging) {
        resizeClip(pos);
        return;
    }
    const CursorStatus status = testCursor(pos);
    m_cursorStatus = status;
    setClipCursor(status);
}

void KorvoHDRCanvas::clipRelease(QPoint pos)
{
    // The drag ends even if crop mode was switched off meanwhile.
    m_clipDragging = false;
    if (!m_clipEnabled)
        return;
    const CursorStatus status = testCursor(pos);
    m_cursorStatus = status;
    setClipCursor(status);
}
