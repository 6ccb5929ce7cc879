/*
 * Checks whether the application object is a QApplication, and only then opens a modal box; any
 * other process gets a warning line instead, so widgets are created only in a GUI process.
 */
#include "framework/actions/critical_message.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

void showCriticalMessage(const QString& title, const QString& text)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMessageBox::critical(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(text));
}
