/*
 * Times a JPEG merge from start to finish in two ways. In process, it decodes with QImageReader,
 * merges through KorvoHDRMerge and encodes at quality 90 with QImageWriter, restarting one clock
 * for each phase. Alternatively, it runs the korvohdr program with --json and reads back the
 * program's own timings. Both fill a PipelineTimes and return early when a step fails, leaving the
 * later fields at their defaults; in process, ok turns true only after the write succeeds.
 */
#include "pipeline_timing.h"

#include <KorvoHDRMerge.h>

#include "cli/concurrent_jobs.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <vector>

namespace {

double elapsedMs(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

QString describe(const QVector<QPoint>& offsets)
{
    // Formats the offsets as "(x,y)" pairs separated by spaces, the same form the command path
    // builds from JSON, so the two can be compared.
    QStringList parts;
    for (const QPoint& p : offsets)
        parts << QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
    return parts.join(QLatin1Char(' '));
}

} // namespace

PipelineTimes timeJpegMerge(const QStringList& jpegFiles, const QString& outputFile)
{
    PipelineTimes times;
    QElapsedTimer clock;
    clock.start();
    std::vector<QImage> decoded(size_t(jpegFiles.size()));
    // Each index writes only its own slot in the pre-sized vector, so the images keep the file
    // order however forEachIndex schedules the calls.
    korvohdrcli::forEachIndex(int(jpegFiles.size()), [&](int i) {
        decoded[size_t(i)] = QImageReader(jpegFiles[i]).read();
    });
    QList<QImage> exposures;
    for (const QImage& image : decoded) {
        // Decoding failures are checked only after every file has been tried. The first null image
        // ends the run with decodeMs still at its default.
        if (image.isNull()) {
            times.error = QStringLiteral("cannot decode an exposure");
            return times;
        }
        exposures.append(image);
    }
    decoded.clear();
    times.decodeMs = elapsedMs(clock);

    clock.restart();
    QImage result;
    KorvoHDRMergeReport report;
    if (!KorvoHDRMerge::merge(exposures, KorvoHDRMergeOptions(false, true), result, times.error,
                              &report))
        return times;
    // Align and combine are the library's own stage figures, while libraryMs is the wall time of
    // the whole merge call, so it can exceed their sum.
    times.alignMs = double(report.stageMs(KorvoHDRMergeReport::AlignStage));
    times.mergeMs = double(report.stageMs(KorvoHDRMergeReport::CombineStage));
    times.offsets = describe(report.offsets());
    times.libraryMs = elapsedMs(clock);
    exposures.clear();

    clock.restart();
    QImageWriter writer(outputFile, "jpeg");
    // Quality 90 matches the --quality 90 passed to the command below, so both paths encode alike.
    writer.setQuality(90);
    if (!writer.write(result)) {
        times.error = writer.errorString();
        return times;
    }
    times.encodeMs = elapsedMs(clock);
    times.ok = true;
    return times;
}

PipelineTimes timeCommandMerge(const QString& program, const QStringList& jpegFiles,
                               const QString& outputFile)
{
    PipelineTimes times;
    if (!QFileInfo(program).isExecutable()) {
        times.error = QStringLiteral("no program at ") + program;
        return times;
    }
    QProcess process;
    QStringList arguments{QStringLiteral("merge"), QStringLiteral("--align"),
                          QStringLiteral("--json"), QStringLiteral("--quality"),
                          QStringLiteral("90"), QStringLiteral("-o"), outputFile};
    arguments += jpegFiles;
    process.start(program, arguments);
    // A run longer than ten minutes or a non-zero exit code fails, with whatever the program wrote
    // to standard error as the error.
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        times.error = QString::fromLocal8Bit(process.readAllStandardError());
        return times;
    }
    // Output that does not parse as a JSON object leaves every time at zero and ok false, because
    // missing values read as 0 and false.
    const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput().trimmed()).object();
    const QJsonObject timings = json.value(QStringLiteral("timings_ms")).toObject();
    // The program's read and write timings fill decodeMs and encodeMs, and elapsed_ms fills
    // libraryMs.
    times.decodeMs = timings.value(QStringLiteral("read")).toDouble();
    times.alignMs = timings.value(QStringLiteral("align")).toDouble();
    times.mergeMs = timings.value(QStringLiteral("combine")).toDouble();
    times.encodeMs = timings.value(QStringLiteral("write")).toDouble();
    times.libraryMs = json.value(QStringLiteral("elapsed_ms")).toDouble();
    QStringList parts;
    for (const QJsonValue& v : json.value(QStringLiteral("offsets")).toArray()) {
        const QJsonArray p = v.toArray();
        // Each offset is an [x, y] array, and a missing element reads as 0.
        parts << QStringLiteral("(%1,%2)").arg(p.at(0).toInt()).arg(p.at(1).toInt());
    }
    times.offsets = parts.join(QLatin1Char(' '));
    times.ok = json.value(QStringLiteral("ok")).toBool();
    return times;
}
