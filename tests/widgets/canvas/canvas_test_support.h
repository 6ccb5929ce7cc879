/*
 * Gives canvas tests reach into the canvas's private state and helpers, builds test pictures, and
 * sends synthetic mouse and wheel events straight to a widget. Events go through
 * QApplication::sendEvent, so they are handled at once without the canvas being shown. A
 * PaintCounter event filter counts paint events while letting them pass.
 */
#ifndef KORVOHDR_CANVAS_TEST_SUPPORT_H
#define KORVOHDR_CANVAS_TEST_SUPPORT_H

#include "KorvoHDRCanvas.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>

// Reads and drives the canvas state that has no public accessor.
class KorvoHDRCanvasTestAccess
{
public:
    explicit KorvoHDRCanvasTestAccess(KorvoHDRCanvas* canvas) : c(canvas) {}

    const QList<double>& scales() const { return c->m_scales; }
    int scaleIndex() const { return c->m_scaleIndex; }
    double scale() const { return c->currentScale(); }
    QRectF imageRect() const { return c->m_imageRect; }
    QRectF clipRect() const { return c->m_clipRect; }
    QRectF defaultClipRect() const { return c->m_defaultClipRect; }
    KorvoHDRCanvas::CursorStatus cursorStatus() const { return c->m_cursorStatus; }
    bool clipDragging() const { return c->m_clipDragging; }
    QPointF speed() const { return c->m_speed; }
    bool speedTimerActive() const { return c->m_speedTimer.isActive(); }
    const QTimer* speedTimer() const { return &c->m_speedTimer; }
    QPropertyAnimation* flowAnimation() const { return c->m_flowAnimation; }
    QPropertyAnimation* springAnimation() const { return c->m_springAnimation; }

    // Converts between picture and widget coordinates with the canvas's own transforms.
    QPointF imageToUi(const QPointF& p) const { return c->coordImageToUi(p); }
    QPointF uiToImage(const QPointF& p) const { return c->coordUiToImage(p); }
    void refreshSpeed() { c->refreshSpeed(); }
    void initClipRect(const QRect& r) { c->initClipRect(r); }
    KorvoHDRCanvas::CursorStatus testCursor(QPoint p) const { return c->testCursor(p); }

private:
    KorvoHDRCanvas* c;
};

namespace canvastest {

// Every pixel differs from its neighbours, so a read-back pixel tells which
// picture pixel was drawn there.
inline QImage patternImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x & 255, y & 255, (((x >> 8) & 15) << 4) | ((y >> 8) & 15));
    }
    return image;
}

inline QImage solidImage(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

inline void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button,
                      Qt::MouseButtons buttons, QPoint local, QPoint global)
{
    // The global position becomes the event's screen position.
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Widget and screen coordinates are taken equal; the canvas is never shown.
inline void move(QWidget* widget, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    sendMouse(widget, QEvent::MouseMove, Qt::NoButton, buttons, pos, pos);
}
inline void press(QWidget* widget, Qt::MouseButton button, QPoint pos)
{
    // A press already counts its own button as held.
    sendMouse(widget, QEvent::MouseButtonPress, button, button, pos, pos);
}
inline void release(QWidget* widget, Qt::MouseButton button, QPoint pos)
{
    // After a release no button is held.
    sendMouse(widget, QEvent::MouseButtonRelease, button, Qt::NoButton, pos, pos);
}

inline void wheel(QWidget* widget, QPointF pos, int angleDeltaY)
{
    // Only the vertical angle delta is set; the pixel delta stays null and the event is not
    // inverted.
    QWheelEvent event(pos, pos, QPoint(), QPoint(0, angleDeltaY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Passes every event through, so counting changes no behaviour.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace canvastest

#endif // KORVOHDR_CANVAS_TEST_SUPPORT_H
