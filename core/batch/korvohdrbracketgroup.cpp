/*
 * Maps each reason a bracket group ended to a short English phrase for display.
 */
#include "KorvoHDRBracketGroup.h"

QString KorvoHDRBracketGroup::endReasonText(EndReason reason)
{
    switch (reason) {
    case LastFrame:
        return QStringLiteral("last frame");
    case CameraChanged:
        return QStringLiteral("camera changed");
    case SizeChanged:
        return QStringLiteral("size changed");
    case TimeGap:
        return QStringLiteral("time gap");
    case ExposureRepeated:
        return QStringLiteral("exposure repeated");
    case SceneChanged:
        return QStringLiteral("scene changed");
    case RunComplete:
        return QStringLiteral("run complete");
    case NoCaptureTime:
        return QStringLiteral("no capture time");
    }
    // A value outside the listed reasons gives an empty string.
    return QString();
}
