// Draws the program's pictures at build time, so that the repository holds
// their recipe rather than binary files: the busy spinner that the library's
// busy dialog turns, and the application icon in the sizes desktops ask for.
//
// Usage: korvohdr-studio-artwork OUTPUT_FOLDER

#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QtMath>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cstdio>

namespace {

// The busy dialog turns the whole picture in 30-degree steps, so the spinner
// has twelve spokes: each tick moves the fading tail on by exactly one spoke
// and the motion reads as smooth rotation.
QImage drawSpinner(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(size / 2.0, size / 2.0);

    // A dark disc behind the spokes keeps them visible over a bright picture.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(24, 24, 26, 200));
    p.drawEllipse(QPointF(0, 0), size * 0.48, size * 0.48);

    const int spokes = 12;
    const double inner = size * 0.20;
    const double outer = size * 0.38;
    QPen pen;
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(size * 0.075);
    for (int i = 0; i < spokes; ++i) {
        // Spoke 0 is the brightest head; the others fade towards the tail.
        const double fade = 1.0 - double(i) / spokes;
        pen.setColor(QColor(235, 235, 240, int(40 + 215 * fade * fade)));
        p.setPen(pen);
        const double angle = qDegreesToRadians(-90.0 - 30.0 * i);
        p.drawLine(QPointF(inner * qCos(angle), inner * qSin(angle)),
                   QPointF(outer * qCos(angle), outer * qSin(angle)));
    }
    return image;
}

// Three frames of a bracket, dark to bright, fanned out behind one merged
// frame: what the program does, readable down to 16 pixels.
QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 64.0;
    const double radius = 5 * s;

    const QColor frames[] = {QColor(40, 44, 52), QColor(96, 104, 116), QColor(190, 196, 204)};
    for (int i = 0; i < 3; ++i) {
        const QRectF r((4 + 7 * i) * s, (4 + 5 * i) * s, 34 * s, 30 * s);
        p.setPen(QPen(QColor(0, 0, 0, 120), 1.2 * s));
        p.setBrush(frames[i]);
        p.drawRoundedRect(r, radius, radius);
    }

    // The merged frame: a sky-to-ground gradient with a sun, bright but not clipped.
    const QRectF merged(22 * s, 26 * s, 38 * s, 34 * s);
    QLinearGradient sky(merged.topLeft(), merged.bottomLeft());
    sky.setColorAt(0.0, QColor(255, 176, 72));
    sky.setColorAt(0.55, QColor(236, 98, 60));
    sky.setColorAt(1.0, QColor(58, 46, 92));
    p.setPen(QPen(QColor(0, 0, 0, 150), 1.2 * s));
    p.setBrush(sky);
    p.drawRoundedRect(merged, radius, radius);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 170));
    p.drawEllipse(QPointF(41 * s, 40 * s), 6 * s, 6 * s);

    QPainterPath hills;
    hills.moveTo(merged.left(), 52 * s);
    hills.cubicTo(32 * s, 44 * s, 44 * s, 56 * s, merged.right(), 47 * s);
    hills.lineTo(merged.right(), merged.bottom() - radius);
    hills.quadTo(merged.right(), merged.bottom(), merged.right() - radius, merged.bottom());
    hills.lineTo(merged.left() + radius, merged.bottom());
    hills.quadTo(merged.left(), merged.bottom(), merged.left(), merged.bottom() - radius);
    hills.closeSubpath();
    p.setBrush(QColor(30, 28, 48));
    p.drawPath(hills);
    return image;
}

bool save(const QImage& image, const QDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "korvohdr-studio-artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvohdr-studio-artwork OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "korvohdr-studio-artwork: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = save(drawSpinner(64), folder, QStringLiteral("busy.png"));
    for (int size : {16, 32, 48, 64, 128, 256})
        ok = save(drawIcon(size), folder, QStringLiteral("korvohdr-studio-%1.png").arg(size)) && ok;
    return ok ? 0 : 1;
}
