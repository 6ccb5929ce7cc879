/*
 * Stores the recent brackets in QSettings as a list of string lists under one key. add rewrites
 * the whole list on each call, and load skips empty entries.
 */
#include "recent_brackets.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>

namespace recentbrackets {

namespace {

const QString kKey = QStringLiteral("recentBrackets");

} // namespace

QList<QStringList> load()
{
    QList<QStringList> brackets;
    const QVariantList stored = QSettings().value(kKey).toList();
    for (const QVariant& entry : stored) {
        const QStringList bracket = entry.toStringList();
        if (!bracket.isEmpty())
            brackets << bracket;
    }
    return brackets;
}

void add(const QStringList& bracket)
{
    QList<QStringList> brackets = load();
    // removeAll compares whole lists, so the same files in a different order count as a different
    // bracket.
    brackets.removeAll(bracket);
    brackets.prepend(bracket);
    QVariantList stored;
    // mid keeps at most kMaxEntries, dropping the oldest entries from the end.
    for (const QStringList& b : brackets.mid(0, kMaxEntries))
        stored << b;
    QSettings().setValue(kKey, stored);
}

void clear()
{
    QSettings().remove(kKey);
}

QString label(const QStringList& bracket)
{
    if (bracket.isEmpty())
        return QString();
    const QFileInfo first(bracket.first());
    const QString folder = QDir::toNativeSeparators(first.absolutePath());
    // A single file reads "a.jpg — folder"; the folder shown is always that of the first file.
    if (bracket.size() == 1)
        return QStringLiteral("%1 — %2").arg(first.fileName(), folder);
    return QStringLiteral("%1 … %2 (%3) — %4")
        .arg(first.fileName(), QFileInfo(bracket.last()).fileName())
        .arg(bracket.size())
        .arg(folder);
}

} // namespace recentbrackets
