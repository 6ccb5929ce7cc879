#ifndef KORVOHDRANIMATIONDIALOG_H
#define KORVOHDRANIMATIONDIALOG_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

class QPaintEvent;

// Frameless, transparent modal dialog that shows the host's busy picture
// turning in 30-degree steps while a long job runs. Run it with exec(); once
// readFinish() has been called it closes at its next tick with result 1.
// The picture is the host's resource ":/KorvoHDRUI/Resources/busy.png".
class KORVOHDRCORE_EXPORT KorvoHDRAnimationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit KorvoHDRAnimationDialog(QWidget* parent = nullptr);
    ~KorvoHDRAnimationDialog() override;

public slots:
    // Marks the job as done. Safe before exec(), during it, or more than once;
    // a completion signal from another thread can be connected to it.
    void readFinish();
    // Returns 1 at once, without showing the dialog, when the job is already done.
    int exec() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void animation();

private:
    friend class KorvoHDRAnimationDialogTestAccess; // lets the tests read the angle

    QTimer m_timer;
    bool m_finished;
    QPixmap m_picture;
    int m_angle;
};

#endif // KORVOHDRANIMATIONDIALOG_H
