#ifndef KORVOHDRBATCHFRAME_H
#define KORVOHDRBATCHFRAME_H

// One frame of a batch as the bracket grouping sees it: where it came from,
// when and with what it was taken, and what it shows. Unknown facts stay at
// their defaults and the rules that need them are not applied.

#include "KorvoHDRGlobal.h"
#include "KorvoHDRSceneSignature.h"

#include <QtCore/QDateTime>
#include <QtCore/QSize>
#include <QtCore/QString>

struct KorvoHDRBatchFrame
{
    QString path;
    // With milliseconds when the camera records them; invalid when unknown.
    QDateTime captureTime;
    QString make;
    QString model;
    QSize pixelSize;
    // Exposure time x ISO / f-number squared; 0 when unknown.
    double relativeExposure = 0.0;
    // Null: the frame's scene is not compared.
    KorvoHDRSceneSignature scene;
};

#endif // KORVOHDRBATCHFRAME_H
