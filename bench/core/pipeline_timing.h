#ifndef KORVOHDR_BENCH_PIPELINE_TIMING_H
#define KORVOHDR_BENCH_PIPELINE_TIMING_H

#include <QtCore/QString>
#include <QtCore/QStringList>

// Where the time of a whole merge of JPEG files goes: decoding the exposures
// side by side (as the command does), alignment and combination inside the
// library (the report's split), and encoding the result as JPEG.
struct PipelineTimes
{
    bool ok = false;
    QString error;
    double decodeMs = 0.0;
    double alignMs = 0.0;
    double mergeMs = 0.0;
    double libraryMs = 0.0; // KorvoHDRMerge::merge as a whole: checks, alignment, combination
    double encodeMs = 0.0;
    QString offsets;
};

PipelineTimes timeJpegMerge(const QStringList& jpegFiles, const QString& outputFile);

// The same through the command itself (`korvohdr merge --align --json`),
// when its program is at `program`; ok is false when it is not there.
PipelineTimes timeCommandMerge(const QString& program, const QStringList& jpegFiles,
                               const QString& outputFile);

#endif // KORVOHDR_BENCH_PIPELINE_TIMING_H
