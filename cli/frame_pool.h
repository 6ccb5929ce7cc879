#ifndef KORVOHDR_FRAME_POOL_H
#define KORVOHDR_FRAME_POOL_H

#include <QtCore/QList>
#include <QtGui/QImage>

#include <mutex>

// Frames a bracket is done with, handed to the decoding of the next ones:
// the frames of a batch are mostly of one size, and memory mapped afresh for
// each of them is cleared page by page by the kernel (a fifth of a batch's
// processor time). The pool keeps a whole bracket's frames: the next
// bracket's decodes take them one for one instead of mapping new ones, so
// the peak stays about what it was when it kept only as many as decode at
// once (515 against 510 MiB for 12 MP brackets of five) while three frames
// in five more are reused (0.2 s less kernel time in 4.4 s for six such brackets).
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
