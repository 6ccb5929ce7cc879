// The byte-level reading of camera files fed arbitrary bytes: JPEG through
// libjpeg-turbo, every other format through Qt, the EXIF orientation and ICC
// profile, at 8 and 16 bits, and the exposure data (EXIF) on its own. Any
// bytes give a picture or a refusal naming the file, never a crash.

#include "fuzz/fuzz_app.h"

#include <KorvoHDRExposureInfo.h>
#include <KorvoHDRImageFile.h>

#include <QtGui/QColorSpace>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvohdrfuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QStringLiteral("exposure.jpg");
    for (const int depth : {8, 16}) {
        QImage image;
        QString error;
        if (KorvoHDRImageFile::readData(bytes, image, error, depth, name)) {
            volatile bool valid = image.colorSpace().isValid();
            Q_UNUSED(valid);
        } else if (!error.contains(name)) {
            std::abort(); // a refusal must name the file
        }
    }
    const KorvoHDRExposureInfo info = KorvoHDRExposureInfo::fromData(bytes, name);
    Q_UNUSED(info);
    return 0;
}
