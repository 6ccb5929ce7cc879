#ifndef KORVOHDR_EXIV2_SUPPORT_H
#define KORVOHDR_EXIV2_SUPPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <exiv2/exiv2.hpp>

#include <memory>

// Exiv2 must set up its XMP toolkit once before threads use it, and writes its
// own warnings to stderr unless told not to: every use in the library goes
// through here first.
void ensureExiv2Ready();

// Opens a picture for reading or writing its metadata, or returns null with
// the reason in `error`. The memory variant reads `data` in place: keep it
// alive and unchanged while the image is used.
std::unique_ptr<Exiv2::Image> openExiv2File(const QString& path, QString& error);
std::unique_ptr<Exiv2::Image> openExiv2Data(const QByteArray& data, QString& error);

#endif // KORVOHDR_EXIV2_SUPPORT_H
