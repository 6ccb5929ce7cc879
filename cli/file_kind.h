#ifndef KORVOHDR_FILE_KIND_H
#define KORVOHDR_FILE_KIND_H

#include <QtCore/QString>

// What a path names on the file system, in words a user understands.
struct FileKind
{
    bool exists = false;
    bool regular = false;
    bool folder = false;
    bool loop = false;   // a symbolic link that leads back to itself
    qint64 size = 0;
    QString description; // "a folder", "a FIFO (named pipe)", "a character device", ...
    QString problem;     // why it could not be looked at, when it exists but stat failed
};

// Follows symbolic links, as opening the path would.
FileKind fileKind(const QString& path);

// The same file (device and inode) under both paths; false when either is missing.
bool sameFile(const QString& a, const QString& b);

#endif // KORVOHDR_FILE_KIND_H
