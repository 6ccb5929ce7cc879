#ifndef KORVOHDR_COMMANDS_H
#define KORVOHDR_COMMANDS_H

#include "cli/command_line.h"

#include <QtCore/QTextStream>

// Each command writes its results to `out`, its complaints to `err`, and
// returns the program's exit code.
// merge and align
int runBracketCommand(const CommandLine& cl, QTextStream& out, QTextStream& err);
int runGenerateCommand(const CommandLine& cl, QTextStream& out, QTextStream& err);

#endif // KORVOHDR_COMMANDS_H
