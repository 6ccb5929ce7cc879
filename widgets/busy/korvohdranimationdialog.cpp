/*
 * Shows a frameless, translucent dialog that spins a busy picture by 30 degrees every 100 ms.
 * readFinish only sets a flag; the next timer tick sees it and accepts the dialog. exec returns 1
 * at once when the flag is already set, so the dialog is never shown.
 */
#include "KorvoHDRAnimationDialog.h"

#include <QtGui/QPainter>
#include <QtGui/QTransform>

namespace {

const int kTickInterval = 100; // ms
const int kAngleStep = 30;     // degrees per tick

} // namespace

KorvoHDRAnimationDialog::KorvoHDRAnimationDialog(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , m_finished(false)
    , m_angle(0)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(kTickInterval);
    m_picture = QPixmap(QStringLiteral(":/KorvoHDRUI/Resources/busy.png"));
    connect(&m_timer, &QTimer::timeout, this, &KorvoHDRAnimationDialog::animation);
    setFixedSize(m_picture.size());
    // Runs until destruction: a tick after readFinish() is what closes the
    // dialog, whenever exec() happens to be running.
    m_timer.start();
}

KorvoHDRAnimationDialog::~KorvoHDRAnimationDialog() = default;

void KorvoHDRAnimationDialog::readFinish()
{
    m_finished = true;
}

int KorvoHDRAnimationDialog::exec()
{
    if (m_finished)
        return 1;
    return QDialog::exec();
}

void KorvoHDRAnimationDialog::animation()
{
    // accept does not end this tick, so the angle still advances and a repaint is queued.
    if (m_finished)
        accept();
    m_angle = (m_angle + kAngleStep) % 360;
    update();
}

void KorvoHDRAnimationDialog::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int halfWidth = m_picture.width() / 2;
    const int halfHeight = m_picture.height() / 2;
    QTransform turn;
    // Translating, rotating and translating back turns the picture about its centre rather than
    // its top-left corner.
    turn.translate(halfWidth, halfHeight);
    turn.rotate(m_angle, Qt::ZAxis);
    turn.translate(-halfWidth, -halfHeight);
    painter.setTransform(turn);
    // rect() matches the picture's size because of setFixedSize in the constructor.
    painter.drawPixmap(rect(), m_picture);
}
