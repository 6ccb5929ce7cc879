/*
 * Lets the busy-dialog tests read the dialog's angle, picture and timer without public accessors.
 * An event filter counts the Show events a widget receives and lets every event pass on.
 */
#ifndef KORVOHDR_BUSY_TEST_SUPPORT_H
#define KORVOHDR_BUSY_TEST_SUPPORT_H

#include "KorvoHDRAnimationDialog.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>

class KorvoHDRAnimationDialogTestAccess
{
public:
    explicit KorvoHDRAnimationDialogTestAccess(KorvoHDRAnimationDialog* dialog) : d(dialog) {}
    int angle() const { return d->m_angle; }
    QPixmap picture() const { return d->m_picture; }
    const QTimer& timer() const { return d->m_timer; }

private:
    KorvoHDRAnimationDialog* d;
};

namespace busytest {

// Counts how often a widget is shown.
class ShowCounter : public QObject
{
public:
    explicit ShowCounter(QObject* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        // Passing the event on means counting never stops a show.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace busytest

#endif // KORVOHDR_BUSY_TEST_SUPPORT_H
