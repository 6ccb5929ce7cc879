#ifndef KORVOHDR_BATCH_COMMAND_H
#define KORVOHDR_BATCH_COMMAND_H

#include "cli/batch_options.h"

#include <QtCore/QTextStream>

// korvohdr batch: groups the frames of files and folders into brackets and
// merges each; returns the program's exit code.
int runBatchCommand(const BatchOptions& options, QTextStream& out, QTextStream& err);

#endif // KORVOHDR_BATCH_COMMAND_H
