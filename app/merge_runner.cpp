/*
 * Runs merges one after another from a queue. start drops any waiting job with the same key,
 * appends the new one, and starts it when no thread is running. startNext moves the head job into
 * m_running, launches a KorvoHDRMergeThread and arms the busy timer. threadFinished collects the
 * outcome, starts the next job, and emits finished only if no newer job of that key was queued in
 * the meantime.
 */
#include "merge_runner.h"

#include <KorvoHDRAnimationDialog.h>
#include <KorvoHDRMergeThread.h>

#include <QtWidgets/QWidget>

#include <algorithm>

MergeRunner::MergeRunner(QWidget* busyParent)
    : QObject(busyParent), m_busyParent(busyParent)
{
    m_busyDelay.setSingleShot(true);
    m_busyDelay.setInterval(kBusyDelayMs);
    connect(&m_busyDelay, &QTimer::timeout, this, &MergeRunner::showBusyDialog);
}

MergeRunner::~MergeRunner()
{
    // The thread's destructor waits for a running merge.
    delete m_thread;
}

void MergeRunner::start(quint64 key, const QList<QImage>& exposures, const KorvoHDRMergeOptions& options)
{
    // Only a waiting job is replaced; a job of this key that is already running keeps going, and
    // threadFinished later drops its result.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [key](const Job& j) { return j.key == key; }),
                  m_queue.end());
    m_queue.append({key, exposures, options});
    if (!m_thread)
        startNext();
}

bool MergeRunner::isBusy() const
{
    return m_thread != nullptr || !m_queue.isEmpty();
}

void MergeRunner::startNext()
{
    if (m_queue.isEmpty())
        return;
    m_running = m_queue.takeFirst();
    m_thread = new KorvoHDRMergeThread(m_running.exposures, m_running.options);
    connect(m_thread, &QThread::finished, this, &MergeRunner::threadFinished);
    m_thread->start();
    m_busyDelay.start();
}

void MergeRunner::threadFinished()
{
    m_busyDelay.stop();
    KorvoHDRMergeThread* thread = m_thread;
    m_thread = nullptr;
    // Copied out before startNext overwrites m_running.
    const Job job = m_running;
    m_running = Job();

    MergeOutcome outcome;
    outcome.ok = thread->successful();
    outcome.result = thread->getResult();
    outcome.report = thread->report();
    outcome.options = job.options;
    outcome.error = thread->getErrorInfo();
    outcome.elapsedMs = thread->elapsed();
    // deleteLater rather than delete, because this handler runs from the thread's own finished
    // signal.
    thread->deleteLater();

    // This is checked before startNext takes the head of the queue, so a newer job of the same key
    // is still found there.
    const bool superseded = std::any_of(m_queue.cbegin(), m_queue.cend(),
                                        [&job](const Job& j) { return j.key == job.key; });
    startNext();
    if (!superseded)
        Q_EMIT finished(job.key, outcome);
}

void MergeRunner::showBusyDialog()
{
    if (!m_thread || m_thread->isFinished())
        return;
    // exec() spins its own loop; the finished handler runs inside it and may
    // start the next job, whose own delay shows its own dialog if needed.
    KorvoHDRAnimationDialog dialog(m_busyParent);
    connect(m_thread, &QThread::finished, &dialog, &KorvoHDRAnimationDialog::readFinish);
    if (m_thread->isFinished())
        dialog.readFinish();
    dialog.exec();
}
