#ifndef KORVOHDR_MEMORY_BUDGET_H
#define KORVOHDR_MEMORY_BUDGET_H

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>

// A bracket too large for the machine is refused before it is decoded, with
// what it needs, instead of the process being killed halfway.

// What this process can still be given, in bytes: the memory the machine has
// available, and no more than the address space left under a limit such as
// `ulimit -v`. -1 when neither can be read.
qint64 availableMemory();

// The peak memory of reading, aligning (when asked) and merging (when asked;
// by exposure fusion when `fusion`, with ghost removal when `deghost`)
// exposures of these sizes, in bytes. Invalid sizes count as nothing.
qint64 bracketMemoryNeed(const QList<QSize>& sizes, bool merge, bool align, bool fusion = false,
                         bool deghost = false);

// Refuses when the need is larger than `limit` (bytes; -1 means what the
// machine has available), saying how much the bracket needs.
bool checkMemory(const QList<QSize>& sizes, bool merge, bool align, qint64 limit, QString& error,
                 bool fusion = false, bool deghost = false);

// "1.4 GB", "730 MB".
QString memoryText(qint64 bytes);

#endif // KORVOHDR_MEMORY_BUDGET_H
