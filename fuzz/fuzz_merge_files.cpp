// The exposure reading of `korvohdr merge` fed arbitrary bytes: the files'
// checks, decoding, and the merge with alignment, as the program runs them.
// The input holds one to nine exposures separated by kSeparator; a single
// one is merged with itself.

#include "fuzz/fuzz_app.h"

#include "cli/camera_bracket.h"
#include "cli/input_checks.h"

#include <KorvoHDRMerge.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>

namespace {

const QByteArray kSeparator("\n--exposure--\n");

// Large pictures are refused or decoded just as small ones are; above this
// the fuzzer would spend its time merging instead of exploring.
constexpr qint64 kMaxFuzzPixels = 512 * 512;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvohdrfuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<QByteArray> parts;
    for (qsizetype from = 0;;) {
        const qsizetype at = bytes.indexOf(kSeparator, from);
        parts.append(bytes.mid(from, at < 0 ? -1 : at - from));
        if (at < 0 || parts.size() == kMostExposures)
            break;
        from = at + kSeparator.size();
    }
    if (parts.size() == 1)
        parts.append(parts.first());

    QStringList paths;
    for (int i = 0; i < parts.size(); ++i) {
        paths << QStringLiteral("exposure%1").arg(i);
        if (!korvohdrfuzz::writeFile(paths.last(), reinterpret_cast<const uint8_t*>(parts[i].constData()),
                                     size_t(parts[i].size())))
            return 0;
    }
    QList<QSize> sizes;
    QString error;
    if (!checkInputs(paths, sizes, error))
        return 0;
    for (const QSize& s : sizes) {
        if (s.isValid() && qint64(s.width()) * s.height() > kMaxFuzzPixels)
            return 0;
    }
    CameraBracket bracket;
    // As `korvohdr merge --align` reads: each exposure's alignment prepared as it decodes.
    if (!readCameraBracket(paths, false, 8, bracket, error, true))
        return 0;
    const QList<QImage>& images = bracket.images;
    for (const QImage& image : images) {
        if (qint64(image.width()) * image.height() > kMaxFuzzPixels)
            return 0;
    }
    exposuresJson(bracket);
    QImage result;
    KorvoHDRMerge::merge(images, KorvoHDRMergeOptions(false, true), result, error);
    QList<QPoint> offsets;
    KorvoHDRMerge::estimateOffsets(images, KorvoHDRMergeOptions(false, true), offsets, error);
    return 0;
}
