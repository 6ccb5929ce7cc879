#ifndef KORVOHDR_OUT_OF_MEMORY_H
#define KORVOHDR_OUT_OF_MEMORY_H

#include <QtCore/QString>

#include <exception>

// An allocation that failed anywhere, on this thread or on a worker of a
// parallel loop (which hands it over wrapped), ends a run with one clean
// refusal instead of an abort.
bool isOutOfMemory(const std::exception_ptr& failure);

QString outOfMemoryText();

#endif // KORVOHDR_OUT_OF_MEMORY_H
