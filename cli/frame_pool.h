#ifndef KORVOHDR_FRAME_POOL_H
#define KORVOHDR_FRAME_POOL_H

#include <QtCore/QList>
#include <QtGui/QImage>

#include <algorithm>
#include <condition_variable>
#include <mutex>

// Frames a bracket is done with, handed to the decoding of the next ones:
// the frames of a batch are mostly of one size, and memory mapped afresh for
// each of them is cleared page by page by the kernel (a fifth of a batch's
// processor time). The pool keeps a whole bracket's frames: the next
// bracket's decodes take them one for one instead of mapping new ones, so
// the peak stays about what it was when it kept only as many as decode at
// once (515 against 510 MiB for 12 MP brackets of five) while three frames
// in five more are reused (0.2 s less kernel time in 4.4 s for six such brackets).
//
// While a bracket is merged by a plain mean, its frames are promised to the
// pool (expect()): a decode that finds the pool empty then waits for them
// rather than mapping a new frame. The merge gives them back before its
// result is encoded, a short wait during which the merge has both cores; so
// the second bracket decodes mostly into the first one's frames, not only
// the third.
class FramePool
{
public:
    explicit FramePool(int capacity) : m_capacity(capacity) {}

    // `frames` more will be given back by a merge that is about to run.
    void expect(qsizetype frames)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_expected += frames;
    }

    // Settles as many of the frames expected as `frames` holds, whether they
    // are kept or not (a frame still shared elsewhere, or beyond the capacity,
    // is let go).
    void give(QList<QImage>& frames)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (QImage& frame : frames) {
                if (m_frames.size() < m_capacity && frame.isDetached())
                    m_frames.append(std::move(frame));
            }
            m_expected = std::max<qsizetype>(0, m_expected - frames.size());
        }
        m_given.notify_all();
        frames.clear();
    }

    // A frame to decode into, or a null image when there is none and none
    // is expected.
    QImage take()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_given.wait(lock, [this] { return !m_frames.isEmpty() || m_expected == 0; });
        return m_frames.isEmpty() ? QImage() : m_frames.takeLast();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_given;
    QList<QImage> m_frames;
    qsizetype m_capacity;
    qsizetype m_expected = 0;
};

#endif // KORVOHDR_FRAME_POOL_H
