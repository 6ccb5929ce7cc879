// Repaint cost of the canvas on a 24-megapixel picture at the ends of the
// zoom ladder and a few factors between: a plain repaint, a pan step (move
// plus repaint) and a repaint in crop mode. For comparison it also times the
// naive paint that hands the whole picture to Qt at its scaled size and lets
// the painter clip it.
//
//   canvas_repaint_bench [repeats]

#include "KorvoHDRCanvas.h"
#include "widgets/canvas/zoom_ladder.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const int kPictureWidth = 6000;
const int kPictureHeight = 4000;
const QSize kCanvasSize(1280, 800);

QImage makePicture()
{
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255);
    }
    return image;
}

double medianMs(int repeats, const std::function<void()>& work)
{
    std::vector<double> times;
    times.reserve(repeats);
    QElapsedTimer clock;
    for (int i = 0; i < repeats; ++i) {
        clock.start();
        work();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(3, atoi(argv[1])) : 25;

    const QImage picture = makePicture();
    KorvoHDRCanvas canvas;
    canvas.resize(kCanvasSize);

    QElapsedTimer clock;
    clock.start();
    canvas.setImage(picture, QRectF());
    const double setImageMs = clock.nsecsElapsed() / 1e6;

    QImage surface(kCanvasSize, QImage::Format_ARGB32_Premultiplied);
    const QList<double> ladder = canvasZoomLadder();
    const QPixmap pixmap = QPixmap::fromImage(picture);

    std::printf("picture %dx%d (%.1f MP), canvas %dx%d, median of %d\n", kPictureWidth,
                kPictureHeight, kPictureWidth * kPictureHeight / 1e6, kCanvasSize.width(),
                kCanvasSize.height(), repeats);
    std::printf("setImage (conversion, fit, centre): %.1f ms\n\n", setImageMs);
    std::printf("%-8s %-10s %12s %12s %12s %12s\n", "index", "factor", "repaint ms",
                "pan step ms", "crop mode ms", "naive ms");

    // Walk from the fitted factor down to 1/32, then up to 16, zooming about
    // the picture's centre so that the visible part is always full.
    const QPointF centre(kPictureWidth / 2.0, kPictureHeight / 2.0);
    auto measure = [&](int index) {
        const double s = ladder.at(index);
        const double repaint = medianMs(repeats, [&] { canvas.render(&surface); });
        QPointF origin = canvas.origin();
        int step = 0;
        const double pan = medianMs(repeats, [&] {
            // Alternate so that every step really moves the view.
            origin += QPointF(step++ % 2 ? -7 : 7, 0);
            canvas.setOrigin(origin);
            canvas.render(&surface);
        });
        // The naive paint: the whole picture scaled onto its full rectangle.
        const QRectF whole(-canvas.origin().x(), -canvas.origin().y(), kPictureWidth * s,
                           kPictureHeight * s);
        const double naive = medianMs(std::max(3, repeats / 5), [&] {
            QPainter painter(&surface);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillRect(surface.rect(), QColor(140, 140, 140));
            painter.drawPixmap(whole, pixmap, QRectF(pixmap.rect()));
        });
        canvas.setClipEnable(true);
        const double crop = medianMs(repeats, [&] { canvas.render(&surface); });
        canvas.setClipEnable(false);
        std::printf("%-8d %-10.5g %12.2f %12.2f %12.2f %12.2f\n", index, s, repaint, pan, crop,
                    naive);
        std::fflush(stdout);
    };

    // Factors of interest: 1/32, the fitted one (1/5), 1, 4 and 16. From the
    // bottom of the ladder every step up is one setScale about the centre.
    const int bottom = ladder.size() - 1;
    for (int target : {bottom, 28, 20, 6, 0}) {
        canvas.setImage(picture, QRectF());
        for (int i = 0; i < ladder.size(); ++i)
            canvas.setScale(KorvoHDRCanvas::ZoomOut, centre);
        for (int i = bottom; i > target; --i)
            canvas.setScale(KorvoHDRCanvas::ZoomIn, centre);
        measure(target);
    }
    return 0;
}
