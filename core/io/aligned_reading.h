#ifndef KORVOHDR_ALIGNED_READING_H
#define KORVOHDR_ALIGNED_READING_H

#include <QtCore/QString>
#include <QtGui/QImage>

// KorvoHDRImageFile::read(path, image, error, depth, reuse); with
// `alignedGrey`, also the alignment's work on the picture
// (KorvoHDRMerge::prepareAlignment()), a JPEG's from each band of rows as the
// decoder writes it, and the grey image that work was made from put in
// `alignedGrey` (null when none was made: the merge then aligns on its own).
// With `blockMeans` too, the means of the grey's 8 x 8 blocks (what the
// scene signature reduces a frame to) are summed from the same rows and put
// there, when the grey was made band by band (null otherwise).
bool readPicture(const QString& path, QImage& image, QString& error, int depth, QImage&& reuse,
                 QImage* alignedGrey, QImage* blockMeans = nullptr);

#endif // KORVOHDR_ALIGNED_READING_H
