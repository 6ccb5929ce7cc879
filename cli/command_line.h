#ifndef KORVOHDR_COMMAND_LINE_H
#define KORVOHDR_COMMAND_LINE_H

#include "cli/batch_options.h"

#include <KorvoHDRImageWriteOptions.h>
#include <KorvoHDRMergeOptions.h>

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Exit codes of the korvohdr program.
enum ExitCode { ExitOk = 0, ExitInputRefused = 1, ExitUsage = 2 };

struct CommandLine
{
    enum Command { None, Help, Version, Merge, Align, Generate, Batch };
    Command command = None;
    bool align = false;
    bool gpu = false;
    bool json = false;
    bool deghost = false;
    bool fusion = false;    // --method fusion: exposure fusion instead of the weighted mean
    int reference = 0;  // 1-based exposure shown in moving regions; 0: the median one
    int quality = -1;
    qint64 maxMemory = -1; // bytes the decoded bracket may take; -1: what the machine has
    bool keepOrder = false; // exposures in the typed order, not darkest to brightest by EXIF
    int depth = 8;          // bits per channel of the merged picture
    KorvoHDRImageWriteOptions::Compression compression = KorvoHDRImageWriteOptions::Fast;
    // Alignment beyond whole-pixel translation; given, it implies --align.
    KorvoHDRMergeOptions::AlignModel alignModel = KorvoHDRMergeOptions::Translation;
    bool alignModelGiven = false;
    QString output;
    QStringList inputs;
    // generate
    QSize size = QSize(1200, 800);
    int count = 3;
    quint32 seed = 1;
    int shake = 4;
    int moving = 0;
    bool raw = false; // generate: DNG raw frames instead of PNG pictures
    double rotate = 0.0;   // degrees each exposure turns beyond the one before
    double scale = 1.0;    // size of each exposure against the one before
    double keystone = 0.0; // perspective each exposure adds to the one before
    BatchOptions batch;
    QString problem; // set when the arguments are not understood
};

CommandLine parseCommandLine(const QStringList& arguments);
QString usageText();
QString versionText();

// The program's arguments as the file system spells them. A name that is not
// valid UTF-8 cannot travel through a QString unchanged, and a changed name
// could open or overwrite another file: such an argument is refused, and
// `problem` says which one and why.
QStringList argumentsFromArgv(int argc, char* argv[], QString& problem);

#endif // KORVOHDR_COMMAND_LINE_H
