#ifndef KORVOHDR_FRAME_POOL_H
#define KORVOHDR_FRAME_POOL_H

#include <QtCore/QList>
#include <QtGui/QImage>

#include <mutex>

// Frames a bracket is done with, handed to the decoding of the next ones:
// the frames of a batch are mostly of one size, and memory mapped afresh for
// each of them is cleared page by page by the kernel (a fifth of a batch's
// processor time). The pool keeps no more frames than decodes run at once:
// those are taken right away, so the peak stays what it was without it
// (keeping a whole bracket's frames raised it by one to two frames).
class FramePool
{
public:
    explicit FramePool(int capacity) : m_capacity(capacity) {}

    void give(QList<QImage>& frames)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (QImage& frame : frames) {
            if (m_frames.size() < m_capacity && frame.isDetached())
                m_frames.append(std::move(frame));
        }
        frames.clear();
    }

    // A frame to decode into, or a null image when there is none.
    QImage take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames.isEmpty() ? QImage() : m_frames.takeLast();
    }

private:
    std::mutex m_lock;
    QList<QImage> m_frames;
    qsizetype m_capacity;
};

#endif // KORVOHDR_FRAME_POOL_H
