#ifndef KORVOHDR_CLI_ESCAPED_BYTES_H
#define KORVOHDR_CLI_ESCAPED_BYTES_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

// A name that is not valid UTF-8, as korvohdr shows it: printable ASCII as it
// is, every other byte as \xHH. Readable, and exact.
QString escapedBytes(const QByteArray& raw);

#endif
