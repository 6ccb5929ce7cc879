#ifndef KORVOHDR_RAW_DEVELOP_H
#define KORVOHDR_RAW_DEVELOP_H

// A raw file developed by LibRaw into an RGB picture: camera white balance,
// no automatic brightening, sRGB primaries and tone curve, 16 bits a channel.

#include <QtGui/QImage>

namespace korvohdr {

bool developRawFile(const QString& path, QImage& image, QString& error, int depth);

} // namespace korvohdr

#endif // KORVOHDR_RAW_DEVELOP_H
