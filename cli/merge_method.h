#ifndef KORVOHDR_MERGE_METHOD_H
#define KORVOHDR_MERGE_METHOD_H

// The value of --method, for merge and batch alike, and its name in JSON.

#include <QtCore/QString>

// "mean" or "fusion" (any case); false for anything else.
inline bool parseMergeMethod(const QString& text, bool& fusion)
{
    const QString value = text.toLower();
    if (value != QLatin1String("mean") && value != QLatin1String("fusion"))
        return false;
    fusion = value == QLatin1String("fusion");
    return true;
}

inline QString mergeMethodName(bool fusion)
{
    return fusion ? QStringLiteral("fusion") : QStringLiteral("mean");
}

#endif // KORVOHDR_MERGE_METHOD_H
