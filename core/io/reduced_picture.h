#ifndef KORVOHDR_REDUCED_PICTURE_H
#define KORVOHDR_REDUCED_PICTURE_H

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <functional>

// A picture read small, for what needs only its layout (the batch's scene
// test): a JPEG is decoded at 1/f of its size by libjpeg-turbo's DCT scaling,
// f = `factorFor(size)`; other formats are read whole (`reducedBy` 1), and
// the caller reduces them itself. Upright as the EXIF orientation says;
// `fullSize` is the upright size of the whole picture. On failure `error`
// names the file.
bool readReducedPicture(const QString& path, const std::function<int(QSize)>& factorFor,
                        QImage& reduced, int& reducedBy, QSize& fullSize, QString& error);

#endif // KORVOHDR_REDUCED_PICTURE_H
