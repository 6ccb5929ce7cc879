#ifndef KORVOHDR_BATCH_FRAMES_H
#define KORVOHDR_BATCH_FRAMES_H

#include <KorvoHDRBatchFrame.h>
#include <KorvoHDRExposureInfo.h>

#include <QtCore/QList>
#include <QtCore/QStringList>

// A frame of the batch before its pixels are read: what grouping needs from
// its header and EXIF, and the EXIF itself for the listing.
struct BatchFrameFacts
{
    KorvoHDRBatchFrame frame;
    KorvoHDRExposureInfo exif;
};

// A file of the inputs that is not taken as a frame, and why. A fault is a
// file that looks like a frame but cannot be one (unreadable, not a picture,
// a name that is not UTF-8, a special file, a missing input): the batch goes
// on without it and ends with exit status 1. Other files (another kind of
// file, a subfolder, KorvoHDR's own results) are named only.
struct LeftOutFile
{
    QString path;
    QString reason;
    bool fault = false;
};

// The picture files named by the inputs: files as given, folders by their
// picture files (not recursive); each file once. Every other entry of a
// folder, and every input that is neither a file nor a folder, is added to
// `leftOut` with its reason.
QStringList collectPictureFiles(const QStringList& inputs, QList<LeftOutFile>& leftOut);

// Reads the header and EXIF of each file (cheap: no pixels), side by side.
// Files that cannot be read, are no pictures, or were written by KorvoHDR
// itself (a result of an earlier run: EXIF Software "KorvoHDR ...") are not
// returned but added to `leftOut`.
QList<BatchFrameFacts> readFrameFacts(const QStringList& files, QList<LeftOutFile>& leftOut);

#endif // KORVOHDR_BATCH_FRAMES_H
