#include "KorvoHDRCanvas.h"

#include "widgets/canvas/zoom_ladder.h"

#include <QtCore/QPropertyAnimation>
#include <QtCore/QtMath>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>

KorvoHDRCanvas::KorvoHDRCanvas(QWidget* parent)
    : QWidget(parent)
    , m_hasImage(false)
    , m_scales(canvasZoomLadder())
    , m_scaleIndex(canvasUnitScaleIndex(m_scales))
    , m_clipEnabled(false)
    , m_clipDragging(false)
    , m_cursorStatus(NoEdge)
    , m_rightButtonDown(false)
    , m_panning(false)
    , m_flowAnimation(nullptr)
    , m_springAnimation(nullptr)
{
    m_speedTimer.setInterval(50);
    connect(&m_speedTimer, &QTimer::timeout, this, &KorvoHDRCanvas::refreshSpeed);

    // Both animations move the view through the "origin" property, so every
    // step goes through setOrigin and repaints.
    m_flowAnimation = new QPropertyAnimation(this, "origin", this);
    m_springAnimation = new QPropertyAnimation(this, "origin", this);
    connect(m_flowAnimation, &QAbstractAnimation::finished, this,
            &KorvoHDRCanvas::checkImageIsOutCanves);

    setFocusPolicy(Qt::StrongFocus);
    // The crop hit test runs on moves with no button held.
    setAttribute(Qt::WA_MouseTracking);
}

KorvoHDRCanvas::~KorvoHDRCanvas() = default;

void KorvoHDRCanvas::setImage(const QImage& image, const QRectF& rect)
{
    Q_UNUSED(rect);
    if (image.isNull())
        return;
    m_pixmap = QPixmap::fromImage(image);
    resetOrigin();
    m_hasImage = true;
    m_clipDragging = false;
    m_clipEnabled = false;
    // Crop mode can only be switched on over a non-empty default rectangle;
    // each new picture offers its whole area as the starting crop.
    initClipRect(m_pixmap.rect());
    update();
}

QImage KorvoHDRCanvas::getImage() const
{
    if (m_clipEnabled)
        return m_pixmap.copy(m_clipRect.toRect()).toImage();
    return m_pixmap.toImage();
}

QPointF KorvoHDRCanvas::origin() const
{
    return m_origin;
}

double KorvoHDRCanvas::currentScale() const
{
    if (m_scaleIndex < 0 || m_scaleIndex >= m_scales.size())
        return 0.0;
    return m_scales.at(m_scaleIndex);
}

QPointF KorvoHDRCanvas::coordImageToUi(const QPointF& point) const
{
    const double s = currentScale();
    if (s == 0.0)
        return QPointF(0, 0);
    return QPointF(point.x() * s - m_origin.x(), point.y() * s - m_origin.y());
}

QPointF KorvoHDRCanvas::coordUiToImage(const QPointF& point) const
{
    const double s = currentScale();
    if (s == 0.0)
        return QPointF(0, 0);
    return QPointF((point.x() + m_origin.x()) / s, (point.y() + m_origin.y()) / s);
}

void KorvoHDRCanvas::resetOrigin()
{
    const QRect picture = m_pixmap.rect();
    const QRect widget = rect();
    const int pw = picture.width();
    const int ph = picture.height();
    const int ww = widget.width();
    const int wh = widget.height();

    // Start at full size and step down the ladder until the picture fits;
    // a picture is never enlarged, and one that fits nowhere gets the smallest factor.
    m_scaleIndex = canvasUnitScaleIndex(m_scales);
    int sw = pw;
    int sh = ph;
    while (sw > ww || sh > wh) {
        ++m_scaleIndex;
        if (m_scaleIndex < 1 || m_scaleIndex > m_scales.size() - 1) {
            --m_scaleIndex;
            break;
        }
        const double s = m_scales.at(m_scaleIndex);
        sw = int(pw * s);
        sh = int(ph * s);
    }

    const int left = (ww - sw) / 2;
    const int top = (wh - sh) / 2;
    m_imageRect = QRectF(left, top, sw, sh);
    m_origin = QPointF((sw - ww) / 2, (sh - wh) / 2);
}

void KorvoHDRCanvas::setOrigin(QPointF origin)
{
    if (!m_hasImage || m_pixmap.isNull())
        return;
    // Absolute tolerance: Qt 6's QPointF equality is relative, which would
    // swallow small real moves far from zero.
    if (qAbs(origin.x() - m_origin.x()) <= 1e-12 && qAbs(origin.y() - m_origin.y()) <= 1e-12)
        return;
    const double s = currentScale();
    m_origin = origin;
    m_imageRect.moveLeft(-origin.x());
    m_imageRect.moveTop(-origin.y());
    m_imageRect.setWidth(m_pixmap.width() * s);
    m_imageRect.setHeight(m_pixmap.height() * s);
    update();
}

void KorvoHDRCanvas::setScale(Zoom direct, QPointF reference)
{
    if (!m_hasImage || m_pixmap.isNull())
        return;
    const QPointF before = coordImageToUi(reference);
    if (direct == ZoomIn) {
        if (m_scaleIndex <= 0)
            return;
        --m_scaleIndex;
    } else {
        if (m_scaleIndex >= m_scales.size() - 1)
            return;
        ++m_scaleIndex;
    }
    // With origin unchanged the reference point would move from `before` to
    // `after`; shifting the origin by the difference puts it back.
    const QPointF after = coordImageToUi(reference);
    const QPointF d = after - before;
    const double s = currentScale();
    m_imageRect.moveLeft(m_imageRect.x() - d.x());
    m_imageRect.moveTop(m_imageRect.y() - d.y());
    m_imageRect.setWidth(m_pixmap.width() * s);
    m_imageRect.setHeight(m_pixmap.height() * s);
    m_origin += d;
    update();
}

void KorvoHDRCanvas::wheelEvent(QWheelEvent* event)
{
    if (!m_hasImage || (m_rightButtonDown && m_panning) || m_clipDragging) {
        event->ignore();
        return;
    }
    stopMove();
    const QPointF reference = coordUiToImage(event->position());
    const int delta = event->angleDelta().y();
    if (delta > 0)
        setScale(ZoomIn, reference);
    else if (delta < 0)
        setScale(ZoomOut, reference);
    event->accept();
}

void KorvoHDRCanvas::mousePressEvent(QMouseEvent* event)
{
    if (!m_hasImage) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::RightButton)
        panPress(event);
    else if (event->button() == Qt::LeftButton)
        clipPress();
    else
        QWidget::mousePressEvent(event);
}

void KorvoHDRCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_hasImage) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (m_rightButtonDown && m_panning)
        panMove(event);
    else if (m_clipEnabled)
        clipMove(event->position().toPoint());
}

void KorvoHDRCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_hasImage) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (event->button() == Qt::RightButton)
        panRelease();
    else if (event->button() == Qt::LeftButton)
        clipRelease(event->position().toPoint());
    else
        QWidget::mouseReleaseEvent(event);
}
