#ifndef KORVOHDR_TESTS_CLI_RUN_H
#define KORVOHDR_TESTS_CLI_RUN_H

// Runs the korvohdr program a test was built against (KORVOHDR_CLI) and keeps
// what it printed, for the tests that drive the command line.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

struct CliRun
{
    int exitCode = -1; // -1: did not finish in time, -2: did not exit normally
    QByteArray out;
    QByteArray err;

    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }

    // Every non-empty line of output as JSON (the batch command's JSON Lines).
    QList<QJsonObject> jsonLines() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray& line : out.split('\n')) {
            if (!line.trimmed().isEmpty())
                objects.append(QJsonDocument::fromJson(line).object());
        }
        return objects;
    }
};

// Waits for a started program and collects its exit code and output.
inline CliRun finishCliRun(QProcess& process)
{
    CliRun run;
    if (!process.waitForFinished(300000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline CliRun runKorvohdr(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KORVOHDR_CLI), arguments);
    return finishCliRun(process);
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#endif // KORVOHDR_TESTS_CLI_RUN_H
