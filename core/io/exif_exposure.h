#ifndef KORVOHDR_EXIF_EXPOSURE_H
#define KORVOHDR_EXIF_EXPOSURE_H

#include "KorvoHDRExposureInfo.h"

#include <exiv2/exif.hpp>

// The exposure data of parsed EXIF; values that are absent, malformed or out of
// any camera's range stay unknown.
KorvoHDRExposureInfo exposureInfoFromExif(const Exiv2::ExifData& exif);

// Parses a file (or its bytes) and reads its exposure data. A parse failure
// is reported in `error` as "<name>: <reason>"; a file without EXIF is no error.
KorvoHDRExposureInfo readExposureInfoFromFile(const QString& path, QString* error);
KorvoHDRExposureInfo readExposureInfoFromData(const QByteArray& data, const QString& name,
                                              QString* error);

#endif // KORVOHDR_EXIF_EXPOSURE_H
