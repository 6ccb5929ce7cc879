/*
 * Raw-frame handling for the command line: it spots a DNG output by its extension, refuses
 * brackets that mix raw and other files, merges raw frames into a DNG, and writes a generated
 * exposure as a synthetic raw frame. The DNG merge makes every check before reading any frame,
 * then orders the frames and hands their paths to KorvoHDRRawMerge. On the way it fills the
 * caller's bracket, report and size.
 */
#include "cli/raw_inputs.h"

#include "cli/input_checks.h"
#include "cli/memory_budget.h"
#include "cli/output_checks.h"

#include <KorvoHDRRawMerge.h>

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>

#include <cmath>

bool isDngOutput(const QString& output)
{
    // Only the last suffix counts, compared without case: "a.DNG" is a DNG, "a.dng.tif" is not.
    return QFileInfo(output).suffix().compare(QLatin1String("dng"), Qt::CaseInsensitive) == 0;
}

bool checkRawMix(const QStringList& inputs, QString& error)
{
    QString raw, other;
    for (const QString& path : inputs) {
        // What is not a regular file is named as what it is by the input checks.
        if (!QFileInfo(path).isFile())
            continue;
        // Only the first path of each kind is kept, so the message names the earliest raw file and
        // the earliest other file.
        QString& slot = KorvoHDRRawMerge::isRawFile(path) ? raw : other;
        if (slot.isEmpty())
            slot = path;
    }
    // A bracket of one kind only passes, and so does one with no regular files at all.
    if (raw.isEmpty() || other.isEmpty())
        return true;
    error = QStringLiteral("%1: a camera raw file, but %2 is not; a bracket is all raw frames or "
                           "all pictures")
                .arg(raw, other);
    return false;
}

bool mergeRawBracketToDng(const CommandLine& cl, CameraBracket& bracket, KorvoHDRMergeReport& report,
                          QSize& size, QString& error)
{
    if (cl.deghost) {
        error = QStringLiteral("%1: ghost removal works on pictures; a DNG is merged without it")
                    .arg(cl.output);
        return false;
    }
    if (!checkOutput(cl.output, cl.inputs, error))
        return false;
    // Paths that are not regular files are skipped here and left for checkInputs to name.
    for (const QString& path : cl.inputs) {
        if (QFileInfo(path).isFile() && !KorvoHDRRawMerge::isRawFile(path)) {
            error = QStringLiteral("%1: not a camera raw file; a DNG is merged from raw frames only")
                        .arg(path);
            return false;
        }
    }
    QList<QSize> sizes;
    if (!checkInputs(cl.inputs, sizes, error) || !checkMemory(sizes, true, cl.align, cl.maxMemory, error, cl.fusion, cl.deghost))
        return false;

    QList<KorvoHDRExposureInfo> typed;
    for (const QString& path : cl.inputs)
        typed.append(KorvoHDRExposureInfo::fromFile(path));
    QList<int> order;
    for (int k = 0; k < typed.size(); ++k)
        order.append(k);
    if (!cl.keepOrder) {
        QString reason;
        // A non-empty `reason` means the order was left as given, and it becomes the bracket's
        // note.
        order = KorvoHDRExposureInfo::darkestToBrightest(typed, &reason);
        if (!reason.isEmpty())
            bracket.orderNote = QStringLiteral("keeping the order given: %1").arg(reason);
    }
    for (int k : order) {
        bracket.paths.append(cl.inputs[k]);
        bracket.exposures.append(typed[k]);
    }
    if (!KorvoHDRRawMerge::mergeToDng(bracket.paths, KorvoHDRMergeOptions(cl.gpu, cl.align), cl.output,
                                      error, &report))
        return false;
    // The reported size is the mosaic size of the first frame after ordering.
    size = KorvoHDRRawMerge::mosaicSize(bracket.paths.value(0));
    return true;
}

bool writeSyntheticRawFrame(const QString& path, const QImage& exposure, int k,
                            const BracketParameters& parameters, QString& error)
{
    KorvoHDRExposureInfo info;
    // Exposure time doubles every evStep stops: with evStep 1, frame 0 gets 1/1000 s and frame 2
    // gets 4/1000 s.
    info.setExposureTime(std::exp2(parameters.evStep * k) / 1000.0);
    info.setFNumber(8.0);
    info.setIso(100.0);
    // Each frame is stamped one second after the one before, so the capture times keep the
    // generated order.
    info.setCaptureTime(QDateTime(QDate(2024, 6, 1), QTime(12, 0)).addSecs(k));
    return KorvoHDRRawMerge::writeSyntheticRaw(path, exposure, info, error);
}
