#ifndef KORVOHDR_BENCH_WRITE_TIMING_H
#define KORVOHDR_BENCH_WRITE_TIMING_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <QtGui/QImage>

// The lossless writers on a merged picture (8-bit `result`, 16-bit `deep`):
// KorvoHDRImageFile::write (fast and small) against the single-threaded
// library baselines writing the same pixels to a file: OpenCV's PNG writer
// at compression level 1 (libpng, its speed setting), libtiff writing
// deflate strips with the horizontal predictor at the same zlib level, and
// (with `qtWriters`, once each: they are slow) Qt's writers as the command
// used them before. Best of `repeat` runs of each, taken in turns; one
// Markdown table with times (wall and processor), sizes and ratios.
// `formats`: "png", "tif" or both.
void printWriterTable(const QString& title, const QImage& result, const QImage& deep, int repeat,
                      bool qtWriters, const QStringList& formats, QTextStream& out);

#endif // KORVOHDR_BENCH_WRITE_TIMING_H
