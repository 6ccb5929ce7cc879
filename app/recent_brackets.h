#ifndef KORVOHDR_STUDIO_RECENT_BRACKETS_H
#define KORVOHDR_STUDIO_RECENT_BRACKETS_H

#include <QtCore/QList>
#include <QtCore/QStringList>

// The brackets opened last, newest first, kept in the program's own settings.
// A bracket is the list of its exposure files.
namespace recentbrackets {

constexpr int kMaxEntries = 8;

QList<QStringList> load();
// Puts `bracket` first (once) and drops the oldest beyond the limit.
void add(const QStringList& bracket);
void clear();
// "first.jpg … last.jpg (5) — folder" for the menu.
QString label(const QStringList& bracket);

} // namespace recentbrackets

#endif // KORVOHDR_STUDIO_RECENT_BRACKETS_H
