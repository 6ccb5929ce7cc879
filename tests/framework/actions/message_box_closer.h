/*
 * Records message boxes without blocking: a 5 ms timer looks for the active modal widget, and
 * because a QMessageBox's exec() runs its own event loop, the timer still fires while a box waits.
 * Each box is logged in the format noted below and closed. line() builds the entry expected for a
 * "Critical Error" box with a single Ok button and the Critical icon.
 */
#ifndef KORVOHDR_TESTS_MESSAGE_BOX_CLOSER_H
#define KORVOHDR_TESTS_MESSAGE_BOX_CLOSER_H

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

// Records and closes every modal message box while it lives, one line per
// box: "<title>|<text>|<buttons>|<icon>".
class MessageBoxCloser : public QObject
{
public:
    MessageBoxCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Buttons and icon are logged as plain ints so that they match the numbers line()
            // produces.
            seen << QStringLiteral("%1|%2|%3|%4")
                        .arg(box->windowTitle(), box->text())
                        .arg(int(box->standardButtons()))
                        .arg(int(box->icon()));
            // done(Ok) ends the box's event loop, so the code that opened it carries on.
            box->done(QMessageBox::Ok);
        });
        m_timer.start(5);
    }

    static QString line(const QString& text)
    {
        return QStringLiteral("Critical Error|%1|%2|%3")
            .arg(text)
            .arg(int(QMessageBox::Ok))
            .arg(int(QMessageBox::Critical));
    }

    QStringList seen;

private:
    QTimer m_timer;
};

#endif // KORVOHDR_TESTS_MESSAGE_BOX_CLOSER_H
