#ifndef KORVOHDR_BENCH_CODEC_FLOOR_H
#define KORVOHDR_BENCH_CODEC_FLOOR_H

#include <QtCore/QString>
#include <QtCore/QStringList>

// The floor of a whole `korvohdr merge` of JPEGs set by the codec alone:
// libjpeg-turbo's own djpeg decoding every exposure (as many at once as there
// are cores) plus one cjpeg of the result at the same quality. Milliseconds,
// or a negative value when djpeg or cjpeg is not installed (libjpeg-turbo-progs).
// `cpuMs`, when given, receives the processor time (user and system, every
// process) the same run took.
double codecFloorMs(const QStringList& jpegFiles, const QString& resultJpeg, int quality,
                    double* cpuMs = nullptr);

// Wall time of one run of `program` with `arguments`; negative when it fails.
// `cpuMs` as above.
double commandWallMs(const QString& program, const QStringList& arguments, double* cpuMs = nullptr);

#endif // KORVOHDR_BENCH_CODEC_FLOOR_H
