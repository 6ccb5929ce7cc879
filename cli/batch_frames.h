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

// The picture files named by the inputs: files as given, folders by their
// picture files (not recursive); each file once. An input that is neither a
// file nor a folder adds a line to `problems`.
QStringList collectPictureFiles(const QStringList& inputs, QStringList& problems);

// Reads the header and EXIF of each file (cheap: no pixels), side by side.
QList<BatchFrameFacts> readFrameFacts(const QStringList& files);

#endif // KORVOHDR_BATCH_FRAMES_H
