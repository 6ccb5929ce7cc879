/*
 * Exercises the worker thread that merges a bracket of exposures in the background: its state
 * before any run, a refused one-frame bracket, a successful run, independence from the caller's
 * list, destruction while running, and the report of a run. Most tests build the thread from
 * synthetic exposures, start it, wait on it with a timeout, and only then read its result, error
 * text, elapsed time and report, so those reads never overlap the worker. The last test checks
 * that the thread's image equals the static merge called directly with the same exposures and
 * options.
 */
#include "KorvoHDRMerge.h"
#include "KorvoHDRMergeThread.h"
#include "cli/bracket_generator.h"

#include <QtTest/QtTest>

class TestMergeThread : public QObject
{
    Q_OBJECT
private slots:
    void freshThread();
    void refusedInput();
    void successfulRun();
    void hostListChangesAfterConstruction();
    void destroyingARunningThreadWaits();
    void reportOfTheRun();
};

namespace {

// Returns just the exposures of a synthetic bracket of `count` frames of w x h pixels; the
// generator's other outputs are dropped.
QList<QImage> bracket(int w, int h, int count)
{
    BracketParameters parameters = BracketParameters::sized(w, h, count);
    return generateBracket(parameters).exposures;
}

} // namespace

void TestMergeThread::freshThread()
{
    QList<QImage> images = bracket(64, 48, 2);
    // Never started, so the accessors show the initial state: not successful, zero elapsed, no
    // error text and a null result.
    KorvoHDRMergeThread thread(images, false, false);
    QVERIFY(!thread.successful());
    QCOMPARE(thread.elapsed(), 0L);
    QVERIFY(thread.getErrorInfo().isEmpty());
    QVERIFY(thread.getResult().isNull());
}

void TestMergeThread::refusedInput()
{
    QList<QImage> images = bracket(64, 48, 1);
    // One exposure is fewer than the two the expected message asks for, so the run must fail.
    KorvoHDRMergeThread thread(images, false, true);
    // Counted on this thread: a spy would record the signal on the worker
    // while this thread reads it.
    int finished = 0;
    connect(&thread, &QThread::finished, this, [&finished] { ++finished; }, Qt::QueuedConnection);
    thread.start();
    // Spins the event loop until the queued finished signal has reached this thread; the wait
    // below then confirms the worker has returned.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
    QVERIFY(thread.wait(10000));
    QVERIFY(!thread.successful());
    QCOMPARE(thread.getErrorInfo(), QString("You need to add 2~5 images to merge"));
    QVERIFY(thread.getResult().isNull());

    // A second run appends its message to the first.
    thread.start();
    QVERIFY(thread.wait(10000));
    QCOMPARE(thread.getErrorInfo(),
             QString("You need to add 2~5 images to merge").repeated(2));
}

void TestMergeThread::successfulRun()
{
    QList<QImage> images = bracket(640, 480, 3);
    KorvoHDRMergeThread thread(images, false, true);
    thread.start();
    QVERIFY(thread.wait(60000));
    QVERIFY(thread.successful());
    // The merged image keeps the inputs' 640 x 480 size and comes out as 32-bit RGB.
    QCOMPARE(thread.getResult().size(), QSize(640, 480));
    QCOMPARE(thread.getResult().format(), QImage::Format_RGB32);
    QVERIFY(thread.elapsed() >= 0);
    QVERIFY(thread.getErrorInfo().isEmpty());
}

void TestMergeThread::hostListChangesAfterConstruction()
{
    QList<QImage> images = bracket(120, 90, 2);
    KorvoHDRMergeThread thread(images, false, false);
    images.append(images.first()); // three would still merge, but to another size below
    images[0] = QImage(10, 10, QImage::Format_RGB32);
    images[0].fill(Qt::black);
    // Started only after the caller's list gained a third frame and a 10 x 10 first frame, yet the
    // result must still be 120 x 90, so the thread works on the list as it was at construction.
    thread.start();
    QVERIFY(thread.wait(10000));
    QVERIFY(thread.successful());
    QCOMPARE(thread.getResult().size(), QSize(120, 90));
}

void TestMergeThread::destroyingARunningThreadWaits()
{
    // Five 2000 x 1500 frames make the merge long enough that the delete below very likely comes
    // while the worker still runs.
    QList<QImage> images = bracket(2000, 1500, 5);
    auto* thread = new KorvoHDRMergeThread(images, false, true);
    thread->start();
    delete thread; // would abort the process if the destructor did not wait
    // Reaching this line without the process aborting is the whole check.
    QVERIFY(true);
}

void TestMergeThread::reportOfTheRun()
{
    BracketParameters parameters = BracketParameters::sized(400, 300, 3, 5);
    const SyntheticBracket bracket = generateBracket(parameters);
    KorvoHDRMergeThread thread(bracket.exposures, KorvoHDRMergeOptions(false, true));
    // Before any run the report holds no offsets.
    QCOMPARE(thread.report().offsets(), QList<QPoint>());
    thread.start();
    QVERIFY(thread.wait(60000));
    QVERIFY(thread.successful());
    const KorvoHDRMergeReport report = thread.report();
    // The offsets found on the worker must equal those the generator built into the bracket.
    QCOMPARE(report.offsets(), bracket.expectedOffsets());
    // The run must report the CPU backend and no GPU fallback.
    QCOMPARE(report.backend(), QStringLiteral("cpu"));
    QVERIFY(!report.gpuFellBack());

    QImage direct;
    QString error;
    // The static merge with the same exposures and options must give an identical image, so
    // running on a thread changes no pixel.
    QVERIFY(KorvoHDRMerge::merge(bracket.exposures, KorvoHDRMergeOptions(false, true), direct,
                                 error));
    QCOMPARE(thread.getResult(), direct);
}

QTEST_GUILESS_MAIN(TestMergeThread)
#include "tst_merge_thread.moc"
