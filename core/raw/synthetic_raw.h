#ifndef KORVOHDR_SYNTHETIC_RAW_H
#define KORVOHDR_SYNTHETIC_RAW_H

// A picture turned into the RGGB raw frame a camera with sRGB primaries would
// have recorded of it, one 2 x 2 cell per pixel, written as a DNG.

#include <KorvoHDRExposureInfo.h>

#include <QtGui/QImage>

namespace korvohdr {

bool writeSyntheticRawFrame(const QString& path, const QImage& picture,
                            const KorvoHDRExposureInfo& exposure, double gamma, QString& error);

} // namespace korvohdr

#endif // KORVOHDR_SYNTHETIC_RAW_H
