#ifndef KORVOHDR_CRITICAL_MESSAGE_H
#define KORVOHDR_CRITICAL_MESSAGE_H

#include <QtCore/QString>

// A critical message box (OK only, no parent) when the process has a
// QApplication; otherwise the same texts go to the warning output, so that
// command-line and test processes never wait for a click nobody can give.
void showCriticalMessage(const QString& title, const QString& text);

#endif // KORVOHDR_CRITICAL_MESSAGE_H
