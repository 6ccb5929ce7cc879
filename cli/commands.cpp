/*
 * Runs the merge, align and generate commands from a parsed CommandLine. runBracketCommand drives
 * runSteps, which reads the bracket, calls the merge library and for a merge writes the picture,
 * collecting what it learns in one Outcome. printOutcome then turns that Outcome into text or one
 * JSON object. Running out of memory anywhere in runSteps is caught and reported like any other
 * error, so output still follows. runGenerateCommand renders a synthetic bracket and writes it
 * frame by frame with the offsets it expects.
 */
#include "cli/commands.h"

#include "cli/align_model_text.h"
#include "cli/bracket_generator.h"
#include "cli/camera_bracket.h"
#include "cli/image_files.h"
#include "cli/merge_method.h"
#include "cli/out_of_memory.h"
#include "cli/raw_inputs.h"
#include "cli/up_front_checks.h"

#include <KorvoHDRImageFile.h>
#include <KorvoHDRMerge.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtGui/QColorSpace>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <utility>
#include <vector>

namespace {

// Filled step by step by runSteps; fields not reached before a failure keep their defaults, which
// the JSON output still shows.
struct Outcome
{
    bool ok = false;
    QString error;
    QSize size;
    KorvoHDRMergeReport report;
    qint64 readMs = 0;
    qint64 writeMs = 0;
    qint64 libraryMs = 0;
    CameraBracket bracket;
    QString writeWarning;
};

// Each offset becomes a two-element array, so (3, -1) is written as [3, -1].
QJsonArray offsetsJson(const QList<QPoint>& offsets)
{
    QJsonArray array;
    for (const QPoint& p : offsets)
        array.append(QJsonArray{p.x(), p.y()});
    return array;
}

// Notes, the write warning and any error go to err first; out then gets one compact JSON line even
// after a failure, or in text mode results only on success.
void printOutcome(const CommandLine& cl, const Outcome& o, QTextStream& out, QTextStream& err)
{
    for (const QString& note : {o.bracket.orderNote, o.bracket.colourNote}) {
        if (!note.isEmpty())
            err << "korvohdr: " << note << Qt::endl;
    }
    if (!o.writeWarning.isEmpty())
        err << "korvohdr: warning: " << o.writeWarning << Qt::endl;
    if (!o.ok)
        err << "korvohdr: " << o.error << Qt::endl;
    if (cl.json) {
        QJsonObject timings{{"read", o.readMs},
                            {"align", o.report.stageMs(KorvoHDRMergeReport::AlignStage)}};
        if (cl.command == CommandLine::Merge) {
            timings.insert("combine", o.report.stageMs(KorvoHDRMergeReport::CombineStage));
            timings.insert("write", o.writeMs);
        }
        QJsonObject json{
            {"ok", o.ok},
            {"error", o.error},
            {"width", o.size.width()},
            {"height", o.size.height()},
            {"elapsed_ms", o.libraryMs},
            {"gpu", o.report.backend() != QLatin1String("cpu")},
            {"backend", o.report.backend()},
            {"offsets", offsetsJson(o.ok ? o.report.offsets() : QList<QPoint>())},
            {"transforms", o.ok ? transformsJson(o.report) : QJsonArray()},
            {"align_model", alignModelName(o.report.alignModel())},
            {"align_fallback", o.report.alignFallbackReason()},
            {"timings_ms", timings},
            {"exposures", exposuresJson(o.bracket)},
        };
        if (cl.command == CommandLine::Merge)
            json.insert("method", mergeMethodName(cl.fusion));
        if (cl.deghost && o.ok) {
            json.insert("deghost", QJsonObject{{"regions", o.report.ghostRegions()},
                                               {"fraction", o.report.ghostFraction()}});
            // QJsonObject is a value type: json holds its own copy of timings taken above, so
            // after adding the deghost stage timings_ms must be inserted again.
            timings.insert("deghost", o.report.stageMs(KorvoHDRMergeReport::DeghostStage));
            json.insert("timings_ms", timings);
        }
        out << QJsonDocument(json).toJson(QJsonDocument::Compact) << Qt::endl;
        return;
    }
    if (!o.ok)
        return;
    const QList<QPoint> offsets = o.report.offsets();
    for (int k = 0; k < offsets.size(); ++k) {
        const QPoint p = offsets[k];
        const QString summary = exposureSummary(o.bracket, k);
        // Two spaces follow the summary only when it is not empty; paths.value(k) gives an empty
        // string rather than failing when there is no path k.
        out << "exposure " << (k + 1) << "  offset (" << p.x() << ", " << p.y() << ")  "
            << (summary.isEmpty() ? summary : summary + QStringLiteral("  "))
            << o.bracket.paths.value(k) << Qt::endl;
    }
    if (!o.report.alignFallbackReason().isEmpty())
        out << "alignment fell back to translation: " << o.report.alignFallbackReason() << Qt::endl;
    else if (o.report.alignModel() != KorvoHDRMergeOptions::Translation)
        out << "alignment model " << alignModelName(o.report.alignModel()) << Qt::endl;
    out << "size " << o.size.width() << " x " << o.size.height() << Qt::endl;
    if (cl.deghost)
        out << "deghost " << o.report.ghostRegions() << " regions, "
            << QString::number(100.0 * o.report.ghostFraction(), 'f', 1) << " % of the picture"
            << Qt::endl;
    out << "elapsed " << o.libraryMs << " ms (" << o.report.backend() << ")" << Qt::endl;
    if (cl.command == CommandLine::Merge)
        out << "written " << cl.output << Qt::endl;
}

// Reads the exposures, runs the library on them and, for a merge, writes the
// result with the metadata of the reference exposure and the bracket's profile.
bool runSteps(const CommandLine& cl, Outcome& o)
{
    // A DNG output takes a separate raw route that reads and checks on its own; its whole run
    // counts as library time, and readMs and writeMs stay 0.
    if (cl.command == CommandLine::Merge && isDngOutput(cl.output)) {
        QElapsedTimer raw;
        raw.start();
        const bool merged = mergeRawBracketToDng(cl, o.bracket, o.report, o.size, o.error);
        o.libraryMs = raw.elapsed();
        return merged;
    }
    // Checks that need no decoding run first, so a refused bracket fails before any file is read.
    if (!checkRawMix(cl.inputs, o.error) || !checkBeforeReading(cl, o.error))
        return false;
    QElapsedTimer clock;
    clock.start();
    // Alignment on the CPU starts on each exposure as soon as it is decoded.
    const bool alignOnCpu = !cl.gpu && (cl.align || cl.command == CommandLine::Align);
    if (!readCameraBracket(cl.inputs, cl.keepOrder, cl.depth, o.bracket, o.error, alignOnCpu)
        || !checkAfterReading(cl, o.bracket.paths, o.bracket.images, o.error))
        return false;
    const QList<QImage>& images = o.bracket.images;
    // restart returns the reading time and starts timing the next stage.
    o.readMs = clock.restart();

    if (cl.command == CommandLine::Align) {
        QList<QPoint> offsets;
        // The align command aligns whatever --align says, using the model from --align-model.
        KorvoHDRMergeOptions aligning(cl.gpu, true);
        aligning.setAlignModel(cl.alignModel);
        const bool estimated =
            KorvoHDRMerge::estimateOffsets(images, aligning, offsets, o.error, &o.report);
        o.libraryMs = clock.elapsed();
        o.size = images[0].size();
        return estimated;
    }

    QImage result;
    KorvoHDRMergeOptions options(cl.gpu, cl.align);
    options.setDeghost(cl.deghost);
    if (cl.fusion)
        options.setMethod(KorvoHDRMergeOptions::Fusion);
    options.setAlignModel(cl.alignModel);
    options.setReferenceExposure(cl.reference - 1); // 0 (not given) becomes -1, the median
    // Depth is 8 or 16 after parsing: 16 takes merge16, 8 the plain merge.
    const bool merged = cl.depth == 16
                            ? KorvoHDRMerge::merge16(images, options, result, o.error, &o.report)
                            : KorvoHDRMerge::merge(images, options, result, o.error, &o.report);
    o.libraryMs = clock.restart();
    if (!merged)
        return false;
    o.size = result.size();
    result.setColorSpace(images[0].colorSpace());
    // The exposures are not needed while the result is encoded; giving their
    // memory back to the system takes a while, done beside the encoding.
    QFuture<void> released = QtConcurrent::run(
        [exposures = std::exchange(o.bracket.images, {})]() mutable { exposures.clear(); });
    KorvoHDRImageWriteOptions writing;
    writing.setQuality(cl.quality);
    writing.setDepth(cl.depth);
    writing.setCompression(cl.compression);
    writing.setMetadataSource(o.bracket.referencePath());
    const bool written = KorvoHDRImageFile::write(cl.output, result, writing, o.error, &o.writeWarning);
    // Waited for so the exposures are released within this call; writeMs thus covers whichever of
    // writing and releasing ends last.
    released.waitForFinished();
    o.writeMs = clock.elapsed();
    return written;
}

} // namespace

// Any other exception propagates; running out of memory becomes an ordinary failed Outcome, so the
// user still gets the error line or JSON object and exit code 1.
int runBracketCommand(const CommandLine& cl, QTextStream& out, QTextStream& err)
{
    Outcome o;
    try {
        o.ok = runSteps(cl, o);
    } catch (...) {
        if (!isOutOfMemory(std::current_exception()))
            throw;
        o.ok = false;
        o.error = outOfMemoryText();
    }
    printOutcome(cl, o, out, err);
    return o.ok ? ExitOk : ExitInputRefused;
}

int runGenerateCommand(const CommandLine& cl, QTextStream& out, QTextStream& err)
{
    // Size, count and seed choose the parameters; the command's options then set shake, moving
    // objects and the per-exposure rotation, scale and keystone.
    BracketParameters parameters = BracketParameters::sized(
        cl.size.width(), cl.size.height(), cl.count, cl.seed);
    parameters.maxShake = cl.shake;
    parameters.movingObjects = cl.moving;
    parameters.rotateDegrees = cl.rotate;
    parameters.scale = cl.scale;
    parameters.keystone = cl.keystone;
    const SyntheticBracket bracket = generateBracket(parameters);

    // mkpath also creates missing parent folders and succeeds when the folder already exists.
    if (!QDir().mkpath(cl.output)) {
        err << "korvohdr: " << cl.output << ": cannot create the folder" << Qt::endl;
        return ExitInputRefused;
    }
    const QVector<QPoint> expected = bracket.expectedOffsets();
    // Frames are written in order and the first failure ends the run, leaving the frames already
    // written in place.
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        const QString path = QDir(cl.output).filePath(
            QStringLiteral("exposure_%1.%2").arg(k + 1).arg(cl.raw ? QStringLiteral("dng") : QStringLiteral("png")));
        QString error;
        const bool written = cl.raw ? writeSyntheticRawFrame(path, bracket.exposures[k], k, parameters, error)
                                    : writePictureAtomically(path, bracket.exposures[k], -1, error);
        if (!written) {
            err << "korvohdr: " << error << Qt::endl;
            return ExitInputRefused;
        }
        // Raw frames hold a 2 x 2 cell of photosites for each pixel.
        const QPoint offset = cl.raw ? 2 * expected[k] : expected[k];
        out << path << "  expected offset (" << offset.x() << ", " << offset.y() << ")";
        // The transform is printed only when a rotation, scale or keystone was asked for.
        if (cl.rotate != 0.0 || cl.scale != 1.0 || cl.keystone != 0.0) {
            const QTransform& t = bracket.transforms[k];
            // Printed row by row as the 3 x 3 matrix acting on column vectors (x, y, 1):
            // QTransform keeps the transposed form with the translation in m31 and m32, so these
            // come third and sixth, each to 10 significant digits.
            const double m[9] = {t.m11(), t.m21(), t.m31(), t.m12(), t.m22(), t.m32(),
                                 t.m13(), t.m23(), t.m33()};
            out << "  transform [";
            for (int i = 0; i < 9; ++i)
                out << (i ? ", " : "") << QString::number(m[i], 'g', 10);
            out << "]";
        }
        out << Qt::endl;
    }
    return ExitOk;
}
