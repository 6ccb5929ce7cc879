#ifndef KORVOHDR_NESTING_DEPTH_H
#define KORVOHDR_NESTING_DEPTH_H

#include <QtCore/QByteArray>

// Building a DOM tree takes time that grows far faster than the nesting depth
// (a file of 20000 nested elements keeps the reader busy for minutes), while
// action files are two levels deep. A document nested deeper than this is
// treated as one that cannot be parsed.
constexpr int kMaxActionFileDepth = 256;

// True when an element of `document` lies deeper than `limit` levels. A
// streaming pass: linear in the size, whatever the nesting. Malformed
// documents are left to the parser to refuse.
bool nestsDeeperThan(const QByteArray& document, int limit);

#endif // KORVOHDR_NESTING_DEPTH_H
