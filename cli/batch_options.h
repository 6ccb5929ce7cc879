#ifndef KORVOHDR_BATCH_OPTIONS_H
#define KORVOHDR_BATCH_OPTIONS_H

#include <KorvoHDRImageWriteOptions.h>
#include <KorvoHDRMergeOptions.h>

#include <QtCore/QString>
#include <QtCore/QStringList>

// What `korvohdr batch` was asked to do.
struct BatchOptions
{
    bool align = false;
    KorvoHDRMergeOptions::AlignModel alignModel = KorvoHDRMergeOptions::Translation;
    bool deghost = false;
    bool fusion = false;              // --method fusion
    bool overwrite = false;
    bool dryRun = false;
    bool json = false;
    double gapSeconds = 300.0;
    int count = 0;                    // run length of frames without capture time; 0: none
    QString format = QStringLiteral("jpg");
    int depth = 8;
    int quality = -1;
    KorvoHDRImageWriteOptions::Compression compression = KorvoHDRImageWriteOptions::Fast;
    QString outputDir;
    QStringList inputs;               // files and folders
};

// Reads the arguments after "batch"; returns the problem, empty when understood.
QString parseBatchArguments(const QStringList& arguments, BatchOptions& options);

#endif // KORVOHDR_BATCH_OPTIONS_H
