// The raw reading path fed arbitrary bytes: recognition by content, the
// metadata (exposure, camera, size) LibRaw reads, and, for files small enough,
// the whole raw merge of the frame with itself into a DNG (mosaic, levels,
// merge, libtiff writing). Any bytes give a result or a refusal naming the
// file, never a crash and never a DNG left behind by a refusal.

#include "fuzz/fuzz_app.h"

#include <KorvoHDRExposureInfo.h>
#include <KorvoHDRRawMerge.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvohdrfuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = korvohdrfuzz::scratch().filePath(QStringLiteral("frame.raw"));
    const QString output = korvohdrfuzz::scratch().filePath(QStringLiteral("merged.dng"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    QFile::remove(output);
    const KorvoHDRExposureInfo info = KorvoHDRExposureInfo::fromFile(path);
    Q_UNUSED(info);
    if (!KorvoHDRRawMerge::isRawFile(path))
        return 0;
    // Large claims are LibRaw's to refuse; the merge is exercised on small frames.
    const QSize mosaic = KorvoHDRRawMerge::mosaicSize(path);
    if (!mosaic.isValid() || qint64(mosaic.width()) * mosaic.height() > 4 * 1000 * 1000)
        return 0;
    QString error;
    if (!KorvoHDRRawMerge::mergeToDng({path, path}, KorvoHDRMergeOptions(), output, error)) {
        if (!error.contains(path) && !error.contains(output)
            && !error.startsWith(QLatin1String("Not enough memory")))
            std::abort(); // a refusal names the file
        if (QFile::exists(output))
            std::abort(); // and writes nothing
    }
    return 0;
}
