#ifndef KORVOHDR_BRACKET_INPUT_H
#define KORVOHDR_BRACKET_INPUT_H

// What every entry that takes a bracket does first: the refusals (count,
// empty pictures, sizes) with their translated messages, and the exposures as
// the backends read them.

#include "KorvoHDRMergeOptions.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

// The most exposures one call takes: the calls with merge options take up to
// nine (a camera's longest automatic bracket), the calls of the original
// two-flag interface keep their five, their message and their bits.
constexpr int kMostExposures = 9;
constexpr int kMostExposuresClassic = 5;

// Appends the first refusal's message to `error` and returns false, or
// returns true for 2 to `most` non-empty pictures of one size.
bool checkBracket(const QList<QImage>& images, QString& error, int most = kMostExposures);

// The exposures as 32-bit words, the pixels the backends read: shallow copies
// of the 32-bit ones, converted copies of the others. False, with the message
// appended to `error`, when memory runs out.
bool readAsWords(const QList<QImage>& images, QList<QImage>& exposures, QString& error);

// With ghost removal asked for, a reference that names no exposure of the n
// is refused before any work, once the bracket itself is acceptable.
bool checkReference(int n, const KorvoHDRMergeOptions& options, QString& error);

QString outOfMemoryMessage();

#endif // KORVOHDR_BRACKET_INPUT_H
