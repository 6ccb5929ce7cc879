#include "cli/command_line.h"
#include "cli/batch_command.h"
#include "cli/commands.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    // No GUI: the program runs on servers and in scripts without a display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvohdr"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const CommandLine cl = parseCommandLine(QCoreApplication::arguments());
    if (!cl.problem.isEmpty()) {
        err << "korvohdr: " << cl.problem << "\n\n" << usageText();
        err.flush();
        return ExitUsage;
    }
    switch (cl.command) {
    case CommandLine::Help:
        out << usageText();
        return ExitOk;
    case CommandLine::Merge:
    case CommandLine::Align:
        return runBracketCommand(cl, out, err);
    case CommandLine::Generate:
        return runGenerateCommand(cl, out, err);
    case CommandLine::Batch:
        return runBatchCommand(cl.batch, out, err);
    case CommandLine::None:
        break;
    }
    err << usageText();
    return ExitUsage;
}
