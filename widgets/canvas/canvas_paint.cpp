#include "KorvoHDRCanvas.h"

#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtGui/QPen>

namespace {

const QColor kBackground(140, 140, 140, 255);
const QColor kVeil(0, 0, 0, 80);
const QColor kClipOutline(0, 0, 255, 200);

} // namespace

void KorvoHDRCanvas::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    // Smooth pixmap transformation stays off: zoom and pan must stay fluid on
    // large pictures, and the ladder's steps are coarse enough without it.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBackground);
    painter.drawRect(rect());

    if (!m_hasImage)
        return;
    drawPixmap(painter);
    if (m_clipEnabled)
        drawClipHandle(painter);
}

void KorvoHDRCanvas::drawPixmap(QPainter& painter)
{
    // Only the part of the picture that lands on the widget is blitted: at
    // high zoom the scaled picture is far larger than the widget, and Qt
    // would otherwise scale all of it.
    QRectF target = m_imageRect;
    QRectF source(0, 0, m_pixmap.width(), m_pixmap.height());
    const int ww = width();
    const int wh = height();

    if (m_imageRect.x() < 0) {
        target.setLeft(0);
        source.setLeft(coordUiToImage(QPointF(0, 0)).x());
    }
    if (ww < m_imageRect.x() + m_imageRect.width()) {
        target.setWidth(ww - target.x());
        source.setWidth(coordUiToImage(QPointF(ww, 0)).x() - source.x());
    }
    if (m_imageRect.y() < 0) {
        target.setTop(0);
        source.setTop(coordUiToImage(QPointF(0, 0)).y());
    }
    if (wh < m_imageRect.y() + m_imageRect.height()) {
        target.setHeight(wh - target.y());
        source.setHeight(coordUiToImage(QPointF(0, wh)).y() - source.y());
    }

    painter.drawPixmap(target, m_pixmap, source);
}

void KorvoHDRCanvas::drawClipHandle(QPainter& painter)
{
    const QPoint clipTopLeft = coordImageToUi(m_clipRect.topLeft()).toPoint();
    const QPoint clipBottomRight =
        coordImageToUi(QPointF(m_clipRect.x() + m_clipRect.width(),
                               m_clipRect.y() + m_clipRect.height()))
            .toPoint();
    const int cl = clipTopLeft.x();
    const int ct = clipTopLeft.y();
    const int cr = clipBottomRight.x();
    const int cb = clipBottomRight.y();

    const QRect picture = m_imageRect.toRect();
    const int L = picture.x();
    const int T = picture.y();
    const int R = L + picture.width() - 1;
    const int B = T + picture.height() - 1;

    // The side bands run the picture's full height; the top and bottom bands
    // span only the crop width, so no area is darkened twice.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kVeil);
    if (L < cl)
        painter.drawRect(L, T, cl - L, B - T + 1);
    if (R > cr)
        painter.drawRect(cr, T, R - cr, B - T + 1);
    if (T < ct)
        painter.drawRect(cl, T, cr - cl, ct - T);
    if (B > cb)
        painter.drawRect(cl, cb, cr - cl, B - cb);

    // Background-grey strips over the picture's last column and row hide the
    // uneven edge a scaled picture leaves there next to the veil.
    painter.setBrush(kBackground);
    painter.drawRect(R, T, 2, B - T + 2);
    painter.drawRect(L, B, R - L + 1, 2);

    QPen outline(kClipOutline, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(cl, ct), QPoint(cr - 1, cb - 1)));
}
