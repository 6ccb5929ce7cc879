/*
 * Drives the busy dialog through its life: its state after construction, readFinish called before
 * or during exec, closing on a worker thread's finished signal, and the picture turning on each
 * animation tick. exec returning 1 and the dialog being hidden afterwards show that the finish was
 * honoured.
 */
#include "busy_test_support.h"

#include <QtCore/QThread>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

using namespace busytest;

// The busy dialog with the host's picture present (from this folder's resource file).
class BusyDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void windowSetup();
    void readFinishBeforeExec();
    void readFinishDuringExec();
    void closesWhenWorkerFinishes();
    void ticksTurnThePicture();
};

void BusyDialogTest::windowSetup()
{
    KorvoHDRAnimationDialog dialog;
    KorvoHDRAnimationDialogTestAccess access(&dialog);
    QVERIFY(!access.picture().isNull());
    QCOMPARE(dialog.minimumSize(), QSize(32, 32));
    QCOMPARE(dialog.maximumSize(), QSize(32, 32));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(access.timer().isActive());
    QCOMPARE(access.timer().interval(), 100);
    QCOMPARE(access.angle(), 0);
}

void BusyDialogTest::readFinishBeforeExec()
{
    KorvoHDRAnimationDialog dialog;
    ShowCounter shows(&dialog);
    // Calling readFinish twice before exec is harmless; afterwards exec returns 1 at once, twice,
    // without the dialog ever being shown.
    dialog.readFinish();
    dialog.readFinish();

    QCOMPARE(dialog.exec(), 1);
    QCOMPARE(dialog.exec(), 1);
    QCOMPARE(shows.count, 0);
    QVERIFY(!dialog.isVisible());
}

void BusyDialogTest::readFinishDuringExec()
{
    KorvoHDRAnimationDialog dialog;
    KorvoHDRAnimationDialogTestAccess access(&dialog);
    bool shownWhileRunning = false;
    int angleAtFinish = -1;
    // With a 100 ms timer, 250 ms lets a few ticks pass while exec runs modally.
    QTimer::singleShot(250, &dialog, [&] {
        shownWhileRunning = dialog.isVisible() && dialog.isModal();
        angleAtFinish = access.angle();
        dialog.readFinish();
    });

    QCOMPARE(dialog.exec(), 1);
    QVERIFY(shownWhileRunning);
    QVERIFY(!dialog.isVisible());
    // Closed by the very next tick, which still turned the picture once.
    QCOMPARE(access.angle(), (angleAtFinish + 30) % 360);
    // Finished for good.
    QCOMPARE(dialog.exec(), 1);
}

void BusyDialogTest::closesWhenWorkerFinishes()
{
    KorvoHDRAnimationDialog dialog;
    QThread* worker = QThread::create([] { QThread::msleep(200); });
    // finished is emitted on the worker thread, so the connection is queued and readFinish runs in
    // exec's event loop.
    connect(worker, &QThread::finished, &dialog, &KorvoHDRAnimationDialog::readFinish);
    worker->start();
    QCOMPARE(dialog.exec(), 1);
    QVERIFY(worker->wait(5000));
    delete worker;
}

void BusyDialogTest::ticksTurnThePicture()
{
    KorvoHDRAnimationDialog dialog;
    KorvoHDRAnimationDialogTestAccess access(&dialog);
    const QImage picture = access.picture().toImage().convertToFormat(
        QImage::Format_ARGB32_Premultiplied);

    QList<int> angles;
    for (int i = 0; i < 12; ++i) {
        // Calls the animation slot by name, one tick at a time, without waiting for the timer; the
        // call fails if no such invokable exists.
        QVERIFY(QMetaObject::invokeMethod(&dialog, "animation"));
        angles << access.angle();
        if (access.angle() == 90) {
            // Turned about its own centre: a quarter turn maps the pixels exactly.
            QImage expected(picture.size(), QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::transparent);
            QPainter painter(&expected);
            // Rotates about (16, 16), the centre of the 32 x 32 picture.
            painter.translate(16, 16);
            painter.rotate(90);
            painter.translate(-16, -16);
            painter.drawImage(0, 0, picture);
            painter.end();
            QImage shown(picture.size(), QImage::Format_ARGB32_Premultiplied);
            shown.fill(Qt::transparent);
            dialog.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
            QCOMPARE(shown, expected);
            QVERIFY(shown != picture);
        }
    }
    // Twelve ticks of 30 degrees wrap from 330 back to 0.
    QCOMPARE(angles, (QList<int>{30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 0}));
    // Ticking alone never shows the dialog.
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(BusyDialogTest)
#include "tst_busy_dialog.moc"
