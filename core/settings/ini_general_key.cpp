/*
 * Edits and filters ini text as bytes, without going through QSettings. parse splits the text into
 * records of whole logical lines with their byte ranges. It marks headers, entries (with their
 * backslash continuation lines folded in) and whether each record lies in the general section.
 * withGeneralValue rebuilds the text record by record: it swaps matching entries, copies every
 * other byte, and inserts the entry, or a new [General] block, when the key is missing.
 * holdsEscapedValues and plainGeneralEntries use the same records to find values with '@' or a
 * backslash, and to build a section of one key's plain entries.
 */
#include "core/settings/ini_general_key.h"

#include <QtCore/QList>

namespace {

// One logical line of ini text: a header, an entry (with the lines a trailing
// backslash carries it over) or anything else (blank, comment, junk).
struct Record {
    enum Kind { Header, Entry, Other };
    Kind kind = Other;
    bool general = false; // in the general section (a header: names it)
    QByteArray key;
    qsizetype begin = 0; // first byte
    qsizetype end = 0;   // one past the last byte, line break included
};

// A value ending in an odd number of backslashes goes on in the next line.
bool continues(const QByteArray& trimmed)
{
    // Counts trailing backslashes. One continues the value, two are an escaped backslash and end
    // it, and three continue again.
    qsizetype slashes = 0;
    for (qsizetype i = trimmed.size() - 1; i >= 0 && trimmed[i] == '\\'; --i)
        ++slashes;
    return slashes % 2 == 1;
}

bool namesGeneral(const QByteArray& header)
{
    qsizetype close = header.indexOf(']');
    if (close < 0)
        close = header.size();
    // Compares the trimmed text between '[' and the first ']' (or the end when no ']' follows)
    // case-insensitively, so "[ General ]" and "[general" both name the general section.
    return header.mid(1, close - 1).trimmed().compare("general", Qt::CaseInsensitive) == 0;
}

QList<Record> parse(const QByteArray& text)
{
    QList<Record> records;
    bool general = true; // keys above the first header belong to the general section
    qsizetype at = 0;
    while (at < text.size()) {
        Record record;
        record.begin = at;
        qsizetype lf = text.indexOf('\n', at);
        // next is one past the line break, or the text's end for a last line without one.
        qsizetype next = lf < 0 ? text.size() : lf + 1;
        const QByteArray trimmed = text.mid(at, next - at).trimmed();
        if (trimmed.startsWith('[')) {
            record.kind = Record::Header;
            general = namesGeneral(trimmed);
        } else if (trimmed.indexOf('=') > 0 && !trimmed.startsWith(';') && !trimmed.startsWith('#')) {
            record.kind = Record::Entry;
            record.key = trimmed.left(trimmed.indexOf('=')).trimmed();
            QByteArray last = trimmed;
            // Continuation lines join the entry's byte range whatever they hold. A trailing
            // backslash on the text's last line stops at the end.
            while (continues(last) && next < text.size()) {
                lf = text.indexOf('\n', next);
                const qsizetype after = lf < 0 ? text.size() : lf + 1;
                last = text.mid(next, after - next).trimmed();
                next = after;
            }
        }
        // Every record gets the current section flag; a header gets the one it just named.
        record.general = general;
        record.end = next;
        records.append(record);
        at = next;
    }
    return records;
}

} // namespace

QByteArray withGeneralValue(const QByteArray& iniText, const QByteArray& key, const QByteArray& value)
{
    // One CRLF anywhere in the text makes every added line break CRLF.
    const QByteArray br = iniText.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    const QByteArray entry = key + '=' + value;
    const QList<Record> records = parse(iniText);

    bool found = false;
    QByteArray out;
    out.reserve(iniText.size() + entry.size() + 16);
    for (const Record& record : records) {
        // Every matching entry in any general block is replaced. Its continuation lines go with
        // it, so a multi-line value becomes one line.
        if (record.kind == Record::Entry && record.general && record.key == key) {
            found = true;
            out += entry;
            // The line break is kept unless this record is the text's last and the text has no
            // final newline.
            out += iniText.endsWith('\n') || record.end < iniText.size() ? br : QByteArray();
        } else {
            out += iniText.mid(record.begin, record.end - record.begin);
        }
    }
    if (found)
        return out;

    // The first general block: the entries above any header, else the first
    // [General] section. A missing key goes after its last entry.
    qsizetype insertAt = -1;
    // The loop stops at the first header after a general block has begun. A [General] header with
    // no entries still sets insertAt just past itself.
    bool blockStarted = false;
    for (const Record& record : records) {
        if (record.kind == Record::Header) {
            if (blockStarted)
                break;
            if (record.general) {
                blockStarted = true;
                insertAt = record.end;
            }
        } else if (record.kind == Record::Entry && record.general) {
            blockStarted = true;
            insertAt = record.end;
        }
    }
    if (insertAt >= 0) {
        // When the last entry is the final line without a newline, a break is added before the new
        // entry.
        const bool needsBreak = insertAt > 0 && iniText[insertAt - 1] != '\n';
        return iniText.left(insertAt) + (needsBreak ? br : QByteArray()) + entry + br + iniText.mid(insertAt);
    }
    // No general block exists, so a [General] block goes before the first header, followed by a
    // blank line.
    const QByteArray block = "[General]" + br + entry + br;
    for (const Record& record : records) {
        if (record.kind == Record::Header)
            return iniText.left(record.begin) + block + br + iniText.mid(record.begin);
    }
    // Whitespace-only text is replaced by the block alone.
    if (iniText.trimmed().isEmpty())
        return block;
    return iniText + (iniText.endsWith('\n') ? QByteArray() : br) + block;
}

namespace {

QByteArray valueOf(const QByteArray& iniText, const Record& record)
{
    const QByteArray whole = iniText.mid(record.begin, record.end - record.begin);
    // Everything after the first '=' of the record, continuation lines and line break included. A
    // continued value therefore always holds a backslash and counts as escaped.
    return whole.mid(whole.indexOf('=') + 1);
}

bool isEscaped(const QByteArray& value) { return value.contains('@') || value.contains('\\'); }

} // namespace

bool holdsEscapedValues(const QByteArray& iniText)
{
    for (const Record& record : parse(iniText)) {
        // Only general-section entries are checked; '@' or a backslash in another section does not
        // count.
        if (record.kind == Record::Entry && record.general && isEscaped(valueOf(iniText, record)))
            return true;
    }
    return false;
}

QByteArray plainGeneralEntries(const QByteArray& iniText, const QByteArray& key)
{
    // The result is at least a [General] header, even when no entry qualifies.
    QByteArray out = "[General]\n";
    for (const Record& record : parse(iniText)) {
        if (record.kind != Record::Entry || !record.general || record.key != key)
            continue;
        const QByteArray value = valueOf(iniText, record).trimmed();
        // Escaped entries are left out, and every plain entry of the key is kept in file order.
        if (!isEscaped(value))
            out += key + '=' + value + '\n';
    }
    return out;
}
