#ifndef KORVOHDR_OPTION_TEXT_H
#define KORVOHDR_OPTION_TEXT_H

#include <KorvoHDRImageWriteOptions.h>

#include <QtCore/QString>

// One option as written: "--quality 50" and "--quality=50" alike, for every
// command's parser.
struct Option
{
    QString name;
    QString inlineValue;
    bool hasInlineValue = false;
};

inline Option splitOption(const QString& argument)
{
    Option o;
    const int equals = argument.indexOf(QLatin1Char('='));
    if (argument.startsWith(QLatin1String("--")) && equals > 2) {
        o.name = argument.left(equals);
        o.inlineValue = argument.mid(equals + 1);
        o.hasInlineValue = true;
    } else {
        o.name = argument;
    }
    return o;
}

// The value of --compression: "fast" or "small"; false for anything else.
inline bool parseCompression(const QString& text, KorvoHDRImageWriteOptions::Compression& compression)
{
    if (text == QLatin1String("fast"))
        compression = KorvoHDRImageWriteOptions::Fast;
    else if (text == QLatin1String("small"))
        compression = KorvoHDRImageWriteOptions::Small;
    else
        return false;
    return true;
}

inline QString compressionProblem(const QString& text)
{
    return QStringLiteral("--compression takes fast or small, not '%1'").arg(text);
}

#endif // KORVOHDR_OPTION_TEXT_H
