/*
 * Zoom commands for KorvoHDRCanvas built only on its ZoomIn/ZoomOut slot and its origin.
 * currentZoomStep learns the current step by zooming fully out about a fixed point, reading how
 * far origin moved, then zooming back; every command calls it first. kFactors must mirror the
 * canvas's own step table, since factors measured from origin are snapped to it.
 */
#include "canvas_view.h"

#include <KorvoHDRCanvas.h>

#include <cmath>

namespace canvasview {

namespace {

// Screen pixels per picture pixel at each step, largest first; index kActualSizeStep is 1.0.
const double kFactors[kZoomSteps] = {
    16, 12, 10, 8, 6, 5, 4, 1 / 0.3, 1 / 0.33, 2.5, 1 / 0.45, 2, 1 / 0.55, 1 / 0.6, 1.5, 1 / 0.75, 1.25,
    1 / 0.85, 1 / 0.9, 1 / 0.95, 1.0, 1 / 1.2, 1 / 1.5, 1 / 1.8, 1 / 2.0, 1 / 2.5, 1 / 3.0, 1 / 4.0,
    1 / 5.0, 1 / 6.0, 1 / 7.0, 1 / 8.0, 1 / 12.0, 1 / 16.0, 1 / 32.0};

// Negative counts zoom in, positive ones zoom out, one slot call per step. currentZoomStep steps
// out kZoomSteps times, more than any start needs, so the canvas must stay at its last step on the
// surplus calls.
void stepBy(KorvoHDRCanvas* canvas, int steps, const QPointF& reference)
{
    for (; steps < 0; ++steps)
        canvas->setScale(KorvoHDRCanvas::ZoomIn, reference);
    for (; steps > 0; --steps)
        canvas->setScale(KorvoHDRCanvas::ZoomOut, reference);
}

// Ties keep the lower index; snapping absorbs rounding in the measured factor.
int nearestStep(double factor)
{
    int best = 0;
    for (int i = 1; i < kZoomSteps; ++i)
        if (std::abs(kFactors[i] - factor) < std::abs(kFactors[best] - factor))
            best = i;
    return best;
}

} // namespace

double zoomFactor(int step)
{
    // Out-of-range steps read as 100 %.
    return step >= 0 && step < kZoomSteps ? kFactors[step] : 1.0;
}

int currentZoomStep(KorvoHDRCanvas* canvas)
{
    // Zooming about the picture point (1, 0) moves origin.x by exactly the
    // change of the factor. Going down to the smallest step (where the factor
    // is known) therefore tells the factor we started from; then back up.
    const QPointF before = canvas->origin();
    stepBy(canvas, kZoomSteps, QPointF(1, 0));
    const QPointF bottom = canvas->origin();
    // Example: starting at 100 %, origin.x moves by 1/32 − 1 on the way down, so factor = 1/32 −
    // (1/32 − 1) = 1.0, which snaps to step 20.
    const double factor = kFactors[kZoomSteps - 1] - (bottom.x() - before.x());
    const int step = nearestStep(factor);
    // Goes back up by step − 34 steps (a negative count, so zooming in); origin is then restored
    // outright so no drift remains.
    stepBy(canvas, step - (kZoomSteps - 1), QPointF(1, 0));
    canvas->setOrigin(before);
    return step;
}

QPointF centrePoint(KorvoHDRCanvas* canvas, int step)
{
    const QPointF centre(canvas->width() / 2.0, canvas->height() / 2.0);
    // Centre plus origin is the centre in zoomed coordinates; dividing by the factor gives picture
    // pixels. E.g. an 800×600 canvas at origin (200, 100) and 200 % centres picture point (300,
    // 200).
    return (centre + canvas->origin()) / zoomFactor(step);
}

void zoomIn(KorvoHDRCanvas* canvas)
{
    const int step = currentZoomStep(canvas);
    // At step 0 (16×) there is no larger step, so nothing happens.
    if (step > 0)
        canvas->setScale(KorvoHDRCanvas::ZoomIn, centrePoint(canvas, step));
}

void zoomOut(KorvoHDRCanvas* canvas)
{
    const int step = currentZoomStep(canvas);
    if (step < kZoomSteps - 1)
        canvas->setScale(KorvoHDRCanvas::ZoomOut, centrePoint(canvas, step));
}

void actualSize(KorvoHDRCanvas* canvas)
{
    const int step = currentZoomStep(canvas);
    stepBy(canvas, kActualSizeStep - step, centrePoint(canvas, step));
}

namespace {

struct FittedView
{
    int step;
    QPointF origin;
};

// The same choice the canvas makes for a new picture: 100 % when it fits,
// otherwise the largest smaller step at which it does; centred.
FittedView fittedView(const QSize& pictureSize, const QSize& canvasSize)
{
    const int ww = canvasSize.width();
    const int wh = canvasSize.height();
    int fit = kActualSizeStep;
    int sw = pictureSize.width();
    int sh = pictureSize.height();
    // Example: 4000×3000 in a 1000×800 canvas tries 2000×1500 at step 24, 1333×1000 at step 26,
    // then 1000×750 at step 27 (¼), which fits.
    while ((sw > ww || sh > wh) && fit + 1 < kZoomSteps) {
        ++fit;
        sw = int(pictureSize.width() * kFactors[fit]);
        sh = int(pictureSize.height() * kFactors[fit]);
    }
    // Integer division: half the overhang, negative when the picture is smaller, which centres it;
    // 1000×750 in 1000×800 gives (0, −25).
    return {fit, QPointF((sw - ww) / 2, (sh - wh) / 2)};
}

} // namespace

void fitToWindow(KorvoHDRCanvas* canvas, const QSize& pictureSize)
{
    if (pictureSize.isEmpty())
        return;
    const int step = currentZoomStep(canvas);
    const FittedView fitted = fittedView(pictureSize, canvas->size());
    // Zooming about the picture's corner (0, 0) leaves origin alone.
    stepBy(canvas, fitted.step - step, QPointF(0, 0));
    canvas->setOrigin(fitted.origin);
}

bool isFitted(KorvoHDRCanvas* canvas, const QSize& pictureSize, const QSize& canvasSize)
{
    if (pictureSize.isEmpty())
        return false;
    const FittedView fitted = fittedView(pictureSize, canvasSize);
    // Origins are compared exactly, so any pan away from the centred position counts as not
    // fitted.
    return currentZoomStep(canvas) == fitted.step && canvas->origin() == fitted.origin;
}

void keepViewWhile(KorvoHDRCanvas* canvas, const std::function<void()>& show)
{
    const int step = currentZoomStep(canvas);
    const QPointF origin = canvas->origin();
    // `show` refits the canvas; the old step is restored about (0, 0), which leaves origin alone,
    // and then origin is set back.
    show();
    const int fitted = currentZoomStep(canvas);
    stepBy(canvas, step - fitted, QPointF(0, 0));
    canvas->setOrigin(origin);
}

} // namespace canvasview
