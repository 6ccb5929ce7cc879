#include "busy_test_support.h"

#include <QtTest/QtTest>

// Without the host's picture resource (this executable carries none).
class BusyMissingPictureTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyButStillBlocks();
};

void BusyMissingPictureTest::emptyButStillBlocks()
{
    KorvoHDRAnimationDialog dialog;
    KorvoHDRAnimationDialogTestAccess access(&dialog);
    QVERIFY(access.picture().isNull());
    QCOMPARE(dialog.minimumSize(), QSize(0, 0));
    QCOMPARE(dialog.maximumSize(), QSize(0, 0));

    bool runningAfterSeveralTicks = false;
    int angleThen = -1;
    QTimer::singleShot(350, &dialog, [&] {
        runningAfterSeveralTicks = dialog.isVisible();
        angleThen = access.angle();
        dialog.readFinish();
    });
    QCOMPARE(dialog.exec(), 1);
    QVERIFY(runningAfterSeveralTicks);
    QVERIFY(angleThen > 0); // it kept ticking, and painting nothing did no harm
}

QTEST_MAIN(BusyMissingPictureTest)
#include "tst_busy_missing_picture.moc"
