#include "cli/command_line.h"
#include "cli/batch_command.h"
#include "cli/commands.h"
#include "cli/out_of_memory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// With --json every answer, a refusal of the arguments too, is one JSON
// object on standard output, so that scripts need to parse only one thing.
int refuse(const CommandLine& cl, const QString& problem, int code, bool showUsage,
           QTextStream& out, QTextStream& err)
{
    err << "korvohdr: " << problem << "\n";
    if (showUsage)
        err << "\n" << usageText();
    err.flush();
    if (cl.json) {
        const QJsonObject json{{"ok", false}, {"error", problem}, {"exit_code", code}};
        out << QJsonDocument(json).toJson(QJsonDocument::Compact) << Qt::endl;
    }
    return code;
}

int runCommand(const CommandLine& cl, QTextStream& out, QTextStream& err)
{
    switch (cl.command) {
    case CommandLine::Help:
        out << usageText();
        return ExitOk;
    case CommandLine::Version:
        out << versionText();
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

// Results that never reached standard output (a full disk, a closed pipe)
// are a failure, not a success.
bool standardOutputWritten(QTextStream& out)
{
    out.flush();
    return out.status() == QTextStream::Ok && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    // No GUI: the program runs on servers and in scripts without a display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvohdr"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    // From argv itself: QCoreApplication::arguments() would silently replace
    // the bytes of a name that is not valid UTF-8.
    QString encodingProblem;
    const QStringList arguments = argumentsFromArgv(argc, argv, encodingProblem);
    const CommandLine cl = parseCommandLine(arguments);
    int code = ExitOk;
    if (!encodingProblem.isEmpty()) {
        code = refuse(cl, encodingProblem, ExitInputRefused, false, out, err);
    } else if (!cl.problem.isEmpty()) {
        code = refuse(cl, cl.problem, ExitUsage, true, out, err);
    } else {
        try {
            code = runCommand(cl, out, err);
        } catch (...) {
            if (!isOutOfMemory(std::current_exception()))
                throw;
            code = refuse(cl, outOfMemoryText(), ExitInputRefused, false, out, err);
        }
    }
    if (!standardOutputWritten(out)) {
        const int writeError = errno;
        err << "korvohdr: cannot write to standard output (" << std::strerror(writeError) << ")"
            << Qt::endl;
        if (code == ExitOk)
            code = ExitInputRefused;
    }
    return code;
}
