#ifndef KORVOHDR_UP_FRONT_CHECKS_H
#define KORVOHDR_UP_FRONT_CHECKS_H

#include "cli/command_line.h"

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

// Everything that can refuse a merge or an alignment before a single pixel is
// decoded: the inputs' kinds and header sizes, the output, the memory.
bool checkBeforeReading(const CommandLine& cl, QString& error);

// The same size and output checks once the pictures are decoded, for the
// formats whose headers did not tell; `paths` name the images in their order.
bool checkAfterReading(const CommandLine& cl, const QStringList& paths, const QList<QImage>& images,
                       QString& error);

#endif // KORVOHDR_UP_FRONT_CHECKS_H
