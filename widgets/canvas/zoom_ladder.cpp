/*
 * Builds the canvas's descending list of zoom factors and finds where the unscaled factor 1.0 sits
 * in a list.
 */
#include "widgets/canvas/zoom_ladder.h"

QList<double> canvasZoomLadder()
{
    // 1.0 occurs once here, at index 20.
    return {16.0,       12.0,       10.0,       8.0,        6.0,        5.0,       4.0,
            1.0 / 0.3,  1.0 / 0.33, 2.5,        1.0 / 0.45, 2.0,        1.0 / 0.55, 1.0 / 0.6,
            1.5,        1.0 / 0.75, 1.25,       1.0 / 0.85, 1.0 / 0.9,  1.0 / 0.95, 1.0,
            1.0 / 1.2,  1.0 / 1.5,  1.0 / 1.8,  1.0 / 2.0,  1.0 / 2.5,  1.0 / 3.0,  1.0 / 4.0,
            1.0 / 5.0,  1.0 / 6.0,  1.0 / 7.0,  1.0 / 8.0,  1.0 / 12.0, 1.0 / 16.0, 1.0 / 32.0};
}

int canvasUnitScaleIndex(const QList<double>& ladder)
{
    for (int i = 0; i < ladder.size(); ++i) {
        // Exact equality matches only a stored 1.0; a value merely near 1 is skipped, giving -1 if
        // none matches.
        if (ladder.at(i) == 1.0)
            return i;
    }
    return -1;
}
