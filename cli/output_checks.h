#ifndef KORVOHDR_OUTPUT_CHECKS_H
#define KORVOHDR_OUTPUT_CHECKS_H

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Refusals of a merge's output that need no decoding: they come before any
// exposure is read, so a run that cannot end well costs nothing.

// The output's extension names a format korvohdr writes; its folder exists
// and takes new files; it is not a folder, a device or any other special
// file; it is none of the inputs (the same file under another name counts
// too) and no symbolic link (KorvoHDRImageFile::outputRefusal). On refusal
// `error` names the file and what is wrong.
bool checkOutput(const QString& output, const QStringList& inputs, QString& error);

// What a batch's output name may be (in a folder already checked): not an
// input under any name, no symbolic link (KorvoHDRImageFile::outputRefusal),
// no folder, device or other special file.
bool checkOutputTarget(const QString& output, const QStringList& inputs, QString& error);

// The folder a batch writes into: a folder (not a file), one that takes new
// files. When it does not exist yet it is made when `create` is set (a real
// run), and otherwise the nearest folder above it that exists must take a
// new folder (a dry run, which makes nothing).
bool checkBatchFolder(const QString& folder, bool create, QString& error);

// The output's folder exists, is a folder and takes new files (asked of the
// file system itself).
bool checkOutputFolder(const QString& output, QString& error);

// The output's format can hold a picture of `size` whole: some formats cap
// the size (an icon holds at most 256 x 256 pixels) and would otherwise
// shrink the result. An invalid size is not checked.
bool checkOutputCanHold(const QString& output, QSize size, QString& error);

#endif // KORVOHDR_OUTPUT_CHECKS_H
