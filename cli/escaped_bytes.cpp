/*
 * Shows raw bytes as text, keeping 0x20 through 0x7E and writing every other byte, 0x7F included,
 * as \x plus two uppercase hex digits.
 */
#include "cli/escaped_bytes.h"

QString escapedBytes(const QByteArray& raw)
{
    QString shown;
    for (const char c : raw) {
        const uchar u = uchar(c);
        if (u >= 0x20 && u < 0x7f)
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return shown;
}
