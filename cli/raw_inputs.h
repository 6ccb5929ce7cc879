#ifndef KORVOHDR_RAW_INPUTS_H
#define KORVOHDR_RAW_INPUTS_H

// Camera raw files on the command line: a bracket is all raw or all
// pictures; raw frames merged into a DNG (`-o out.dng`) go through the raw
// merge, while any other output develops each frame and merges the pictures.

#include "cli/bracket_generator.h"
#include "cli/camera_bracket.h"
#include "cli/command_line.h"

#include <KorvoHDRMergeReport.h>

#include <QtCore/QSize>

// True when the output is a DNG (by its extension, which names what to write).
bool isDngOutput(const QString& output);

// Refuses a bracket of raw and non-raw files, naming one of each.
bool checkRawMix(const QStringList& inputs, QString& error);

// The raw merge of `korvohdr merge -o out.dng`: the checks made before
// reading, the frames ordered darkest first by their raw metadata (unless
// the typed order is asked for), the merge and the atomic write.
bool mergeRawBracketToDng(const CommandLine& cl, CameraBracket& bracket, KorvoHDRMergeReport& report,
                          QSize& size, QString& error);

// Exposure k of a generated bracket as a raw frame (korvohdr generate --raw),
// with the exposure time, aperture, ISO and capture time a camera would have
// written.
bool writeSyntheticRawFrame(const QString& path, const QImage& exposure, int k,
                            const BracketParameters& parameters, QString& error);

#endif // KORVOHDR_RAW_INPUTS_H
