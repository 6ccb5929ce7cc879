// The byte-level reading of camera files fed arbitrary bytes: JPEG through
// libjpeg-turbo, every other format through Qt, the EXIF orientation and ICC
// profile, at 8 and 16 bits, the exposure data (EXIF) on its own, with a
// broken profile set aside, and the scene signature read small (JPEG by DCT
// scaling). Any bytes give a picture or a refusal naming the file, never a
// crash.

#include "fuzz/fuzz_app.h"

#include <KorvoHDRExposureInfo.h>
#include <KorvoHDRImageFile.h>
#include <KorvoHDRSceneSignature.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColorSpace>

namespace {

constexpr qint64 kMaxPreparedPixels = 1024 * 1024;

// The signature reads a file: the bytes go to one in a folder of the run's own.
QString scratchFile()
{
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("frame.jpg"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvohdrfuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QStringLiteral("exposure.jpg");
    qint64 pixels = 0;
    for (const int depth : {8, 16}) {
        QImage image;
        QString error;
        if (KorvoHDRImageFile::readData(bytes, image, error, depth, name)) {
            pixels = qint64(image.width()) * image.height();
            volatile bool valid = image.colorSpace().isValid();
            Q_UNUSED(valid);
        } else if (!error.contains(name)) {
            std::abort(); // a refusal must name the file
        }
    }
    // The scanline decoder that prepares alignment band by band; a few
    // header bytes can ask for a picture of many megapixels, whose bit
    // pyramid under the sanitizers outlasts the fuzzer's time per input.
    if (pixels <= kMaxPreparedPixels) {
        QImage image;
        QString error;
        if (!KorvoHDRImageFile::readDataPreparingAlignment(bytes, image, error, 8, name)
            && !error.contains(name))
            std::abort();
    }
    const KorvoHDRExposureInfo info = KorvoHDRExposureInfo::fromData(bytes, name);
    Q_UNUSED(info);
    // The signature decodes the file once more (whole, for formats that
    // cannot be read reduced) and samples it: for a picture a few header
    // bytes make 16 million pixels wide and 12 high, 194 million pixels,
    // longer than the fuzzer's time per input under the sanitizers. Files
    // that were refused above still go through it.
    if (pixels > kMaxPreparedPixels)
        return 0;
    QFile scratch(scratchFile());
    if (scratch.open(QIODevice::WriteOnly | QIODevice::Truncate) && scratch.write(bytes) == bytes.size()) {
        scratch.close();
        QString error;
        const KorvoHDRSceneSignature signature = KorvoHDRSceneSignature::fromFile(scratch.fileName(), &error);
        if (signature.isNull() && !error.isEmpty() && !error.contains(scratch.fileName()))
            std::abort(); // a refusal must name the file
    }
    return 0;
}
