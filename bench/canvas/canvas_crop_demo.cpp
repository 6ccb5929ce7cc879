// Merges a bracket from a folder and shows the result on the canvas in crop
// mode, with the crop rectangle pulled in from two corners the way a user
// would drag it, so that veil, outline and edge strips can be looked at.
//
//   canvas_crop_demo <bracket folder> [--quit-after ms]

#include "KorvoHDRCanvas.h"
#include "KorvoHDRMerge.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include <cstdio>

namespace {

void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button,
               Qt::MouseButtons buttons, QPoint pos)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void dragEdge(QWidget* widget, QPoint from, QPoint to)
{
    sendMouse(widget, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, from);
    sendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
    sendMouse(widget, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
    sendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: canvas_crop_demo <bracket folder> [--quit-after ms]\n");
        return 2;
    }
    int quitAfter = 0;
    const int quitAt = args.indexOf(QStringLiteral("--quit-after"));
    if (quitAt > 0 && quitAt + 1 < args.size())
        quitAfter = args.at(quitAt + 1).toInt();

    QDir folder(args.at(1));
    const QStringList files = folder.entryList(
        {QStringLiteral("*.jpg"), QStringLiteral("*.JPG"), QStringLiteral("*.jpeg"),
         QStringLiteral("*.png"), QStringLiteral("*.tif")},
        QDir::Files, QDir::Name);
    QList<QImage> exposures;
    for (const QString& name : files) {
        QImage image(folder.filePath(name));
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(folder.filePath(name)));
            return 1;
        }
        exposures << image;
    }

    QImage merged;
    QString error;
    if (!KorvoHDRMerge::merge(exposures, QList<float>(), merged, error, false, true)) {
        std::fprintf(stderr, "merge failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("merged %lld exposures into %dx%d\n", qlonglong(exposures.size()),
                merged.width(), merged.height());

    KorvoHDRCanvas canvas;
    canvas.setWindowTitle(QStringLiteral("KorvoHDR canvas - crop mode"));
    canvas.resize(900, 650);
    canvas.move(40, 40);
    canvas.show();
    canvas.setImage(merged, QRectF());
    canvas.setClipEnable(true);

    // Pull the crop in from its top-left and bottom-right corners, as a user
    // would. The picture's corners on the widget follow from the fit.
    QTimer::singleShot(300, &canvas, [&canvas] {
        const QPointF o = canvas.origin();
        const QImage shown = canvas.getImage();
        const double s = (canvas.width() + 2 * o.x()) / shown.width(); // fitted factor
        const QPoint topLeft = (-o).toPoint();
        const QPoint bottomRight = QPointF(shown.width() * s - o.x(), shown.height() * s - o.y()).toPoint();
        dragEdge(&canvas, topLeft, topLeft + QPoint(90, 60));
        dragEdge(&canvas, bottomRight, bottomRight - QPoint(120, 70));
        const QImage cropped = canvas.getImage();
        std::printf("crop now %dx%d of %dx%d\n", cropped.width(), cropped.height(),
                    shown.width(), shown.height());
        std::fflush(stdout);
    });
    if (quitAfter > 0)
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    return app.exec();
}
