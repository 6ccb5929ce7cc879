#ifndef KORVOHDR_ICC_SEGMENTS_H
#define KORVOHDR_ICC_SEGMENTS_H

#include <QtCore/QByteArray>

// A JPEG's colour profile travels in APP2 segments of its own, apart from the
// EXIF and XMP. Exiv2 refuses a file's whole metadata when those segments are
// broken (garbage, a wrong size field, a chunk missing or repeated), so the
// readers try again without them: a broken profile must not cost the
// exposure time, the capture order or the output's EXIF and XMP.

// The bytes without their ICC profile segments; empty when the bytes are no
// JPEG or carry no such segment (nothing to try again with).
QByteArray jpegWithoutIccProfile(const QByteArray& data);

#endif // KORVOHDR_ICC_SEGMENTS_H
