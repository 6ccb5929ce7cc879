#include "cli/commands.h"

#include "cli/bracket_generator.h"
#include "cli/concurrent_jobs.h"
#include "cli/image_files.h"
#include "cli/out_of_memory.h"
#include "cli/up_front_checks.h"

#include <KorvoHDRMerge.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <vector>

namespace {

struct Outcome
{
    bool ok = false;
    QString error;
    QSize size;
    KorvoHDRMergeReport report;
    qint64 readMs = 0;
    qint64 writeMs = 0;
    qint64 libraryMs = 0;
};

// Decodes the exposures side by side: decoding dominates a merge of JPEGs.
bool readExposures(const QStringList& paths, QList<QImage>& images, QString& error)
{
    std::vector<QImage> decoded(size_t(paths.size()));
    std::vector<QString> errors(size_t(paths.size()));
    korvohdrcli::forEachIndex(int(paths.size()), [&](int i) {
        readPicture(paths[i], decoded[size_t(i)], errors[size_t(i)]);
    });
    for (size_t i = 0; i < decoded.size(); ++i) {
        if (!errors[i].isEmpty()) {
            error = errors[i];
            return false;
        }
        images.append(decoded[i]);
    }
    return true;
}

QJsonArray offsetsJson(const QList<QPoint>& offsets)
{
    QJsonArray array;
    for (const QPoint& p : offsets)
        array.append(QJsonArray{p.x(), p.y()});
    return array;
}

void printOutcome(const CommandLine& cl, const Outcome& o, QTextStream& out, QTextStream& err)
{
    if (!o.ok)
        err << "korvohdr: " << o.error << Qt::endl;
    if (cl.json) {
        QJsonObject timings{{"read", o.readMs},
                            {"align", o.report.stageMs(KorvoHDRMergeReport::AlignStage)}};
        if (cl.command == CommandLine::Merge) {
            timings.insert("combine", o.report.stageMs(KorvoHDRMergeReport::CombineStage));
            timings.insert("write", o.writeMs);
        }
        const QJsonObject json{
            {"ok", o.ok},
            {"error", o.error},
            {"width", o.size.width()},
            {"height", o.size.height()},
            {"elapsed_ms", o.libraryMs},
            {"gpu", o.report.backend() != QLatin1String("cpu")},
            {"backend", o.report.backend()},
            {"offsets", offsetsJson(o.ok ? o.report.offsets() : QList<QPoint>())},
            {"timings_ms", timings},
        };
        out << QJsonDocument(json).toJson(QJsonDocument::Compact) << Qt::endl;
        return;
    }
    if (!o.ok)
        return;
    const QList<QPoint> offsets = o.report.offsets();
    for (int k = 0; k < offsets.size(); ++k) {
        const QPoint p = offsets[k];
        out << "exposure " << (k + 1) << "  offset (" << p.x() << ", " << p.y() << ")  "
            << cl.inputs.value(k) << Qt::endl;
    }
    out << "size " << o.size.width() << " x " << o.size.height() << Qt::endl;
    out << "elapsed " << o.libraryMs << " ms (" << o.report.backend() << ")" << Qt::endl;
    if (cl.command == CommandLine::Merge)
        out << "written " << cl.output << Qt::endl;
}

// Reads the exposures, runs the library on them and, for a merge, writes the result.
bool runSteps(const CommandLine& cl, Outcome& o)
{
    if (!checkBeforeReading(cl, o.error))
        return false;
    QElapsedTimer clock;
    clock.start();
    QList<QImage> images;
    if (!readExposures(cl.inputs, images, o.error) || !checkAfterReading(cl, images, o.error))
        return false;
    o.readMs = clock.restart();

    if (cl.command == CommandLine::Align) {
        QList<QPoint> offsets;
        const bool estimated = KorvoHDRMerge::estimateOffsets(images, cl.gpu, offsets, o.error,
                                                              &o.report);
        o.libraryMs = clock.elapsed();
        o.size = images[0].size();
        return estimated;
    }

    QImage result;
    const bool merged = KorvoHDRMerge::merge(images, KorvoHDRMergeOptions(cl.gpu, cl.align),
                                             result, o.error, &o.report);
    o.libraryMs = clock.restart();
    if (!merged)
        return false;
    o.size = result.size();
    images.clear(); // the exposures are not needed while the result is encoded
    if (!writePictureAtomically(cl.output, result, cl.quality, o.error))
        return false;
    o.writeMs = clock.elapsed();
    return true;
}

} // namespace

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
    BracketParameters parameters;
    parameters.width = cl.size.width();
    parameters.height = cl.size.height();
    parameters.count = cl.count;
    parameters.seed = cl.seed;
    parameters.maxShake = cl.shake;
    const SyntheticBracket bracket = generateBracket(parameters);

    if (!QDir().mkpath(cl.output)) {
        err << "korvohdr: " << cl.output << ": cannot create the folder" << Qt::endl;
        return ExitInputRefused;
    }
    const QVector<QPoint> expected = bracket.expectedOffsets();
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        const QString path = QDir(cl.output).filePath(QStringLiteral("exposure_%1.png").arg(k + 1));
        QString error;
        if (!writePictureAtomically(path, bracket.exposures[k], -1, error)) {
            err << "korvohdr: " << error << Qt::endl;
            return ExitInputRefused;
        }
        out << path << "  expected offset (" << expected[k].x() << ", " << expected[k].y() << ")"
            << Qt::endl;
    }
    return ExitOk;
}
