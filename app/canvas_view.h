#ifndef KORVOHDR_STUDIO_CANVAS_VIEW_H
#define KORVOHDR_STUDIO_CANVAS_VIEW_H

#include <QtCore/QPointF>
#include <QtCore/QSize>

#include <functional>

class KorvoHDRCanvas;

// Zoom commands and view keeping on top of KorvoHDRCanvas's public slots.
// The canvas zooms in fixed steps and refits on every new picture; it does not
// tell its current step, so these functions find it out from how `origin`
// moves when zooming about a known point (see currentZoomStep).
namespace canvasview {

// The canvas's zoom steps, largest first; step 20 is 100 %.
constexpr int kZoomSteps = 35;
constexpr int kActualSizeStep = 20;
double zoomFactor(int step);

// Every function below expects the canvas to show a picture already.

// The current step. Leaves the view as it was.
int currentZoomStep(KorvoHDRCanvas* canvas);

// The picture point shown at the canvas's centre.
QPointF centrePoint(KorvoHDRCanvas* canvas, int step);

void zoomIn(KorvoHDRCanvas* canvas);
void zoomOut(KorvoHDRCanvas* canvas);
// 100 %, keeping the picture point at the centre where it is.
void actualSize(KorvoHDRCanvas* canvas);
// The whole picture, centred, as when it was first shown; crop mode stays on.
void fitToWindow(KorvoHDRCanvas* canvas, const QSize& pictureSize);

// Whether the canvas, at the size `canvasSize`, shows the picture as
// fitToWindow would: the whole picture at its fitting step, centred.
bool isFitted(KorvoHDRCanvas* canvas, const QSize& pictureSize, const QSize& canvasSize);

// Runs `show` (which sets a picture of the same size on the canvas) and puts
// the zoom and the position back as they were, instead of refitting.
void keepViewWhile(KorvoHDRCanvas* canvas, const std::function<void()>& show);

} // namespace canvasview

#endif // KORVOHDR_STUDIO_CANVAS_VIEW_H
