#ifndef KORVOHDRCANVAS_H
#define KORVOHDRCANVAS_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class QMouseEvent;
class QPainter;
class QPaintEvent;
class QPropertyAnimation;
class QWheelEvent;

// Shows the picture of one document. The wheel zooms in fixed steps about the
// point under the pointer, the right button drags the picture (it glides on
// after release and springs back when it has left the widget), and in crop
// mode the left button drags the edges of a crop rectangle.
//
// An image point p lies on the widget at p * s - origin, for the current zoom
// factor s; `origin` is negative while a smaller picture is centred.
class KORVOHDRCORE_EXPORT KorvoHDRCanvas : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPointF origin READ origin WRITE setOrigin)

public:
    enum Zoom { ZoomIn = 0, ZoomOut = 1 };

    // Result of the crop hit test: row * 3 + column, rows and columns being
    // near the first edge line, near none, near the second.
    enum CursorStatus {
        TopLeft = 0,
        Top = 1,
        TopRight = 2,
        Left = 3,
        NoEdge = 4,
        Right = 5,
        BottomLeft = 6,
        Bottom = 7,
        BottomRight = 8
    };

    explicit KorvoHDRCanvas(QWidget* parent = nullptr);
    ~KorvoHDRCanvas() override;

    // Shows `image` fitted (never enlarged) and centred, and leaves crop mode;
    // the crop rectangle starts again from the whole picture. A null image
    // changes nothing. `rect` is not used.
    void setImage(const QImage& image, const QRectF& rect);
    // The shown picture, or in crop mode its part inside the crop rectangle.
    QImage getImage() const;
    QPointF origin() const;

    void setClipEnable(bool enable);
    bool isClipEnabled() const;
    // The part of the picture that getImage() gives, in picture pixels: the
    // crop rectangle in crop mode, the whole shown picture otherwise. A host
    // uses it to cut the same part from another rendering of the picture.
    QRect clipRect() const;

public slots:
    // One zoom step about `reference`, an image point that stays in place.
    void setScale(Zoom direct, QPointF reference);
    void setOrigin(QPointF origin);
    void flow();
    void stopMove();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void refreshSpeed();
    void checkImageIsOutCanves();

private:
    friend class KorvoHDRCanvasTestAccess; // lets the widget tests read the view state

    double currentScale() const;
    QPointF coordImageToUi(const QPointF& point) const;
    QPointF coordUiToImage(const QPointF& point) const;
    void resetOrigin();

    void drawPixmap(QPainter& painter);
    void drawClipHandle(QPainter& painter);

    void panPress(QMouseEvent* event);
    void panMove(QMouseEvent* event);
    void panRelease();

    void initClipRect(const QRect& rect);
    CursorStatus testCursor(QPoint pos) const;
    void setClipCursor(CursorStatus status);
    void resizeClip(QPoint pos);
    void clipPress();
    void clipMove(QPoint pos);
    void clipRelease(QPoint pos);

    bool m_hasImage;
    QPixmap m_pixmap;
    QPointF m_origin;
    QRectF m_imageRect;
    QList<double> m_scales;
    int m_scaleIndex;
    bool m_clipEnabled;
    bool m_clipDragging;
    QRectF m_defaultClipRect;
    QRectF m_clipRect;
    CursorStatus m_cursorStatus;
    bool m_rightButtonDown;
    bool m_panning;
    QPoint m_pressPos;
    QPointF m_pressOrigin;
    QPoint m_lastMovePos;
    QPointF m_lastCursorPos;
    QPointF m_speed;
    QTimer m_speedTimer;
    QPropertyAnimation* m_flowAnimation;
    QPropertyAnimation* m_springAnimation;
};

#endif // KORVOHDRCANVAS_H
