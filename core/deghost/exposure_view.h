#ifndef KORVOHDR_EXPOSURE_VIEW_H
#define KORVOHDR_EXPOSURE_VIEW_H

#include <QtCore/QPoint>
#include <QtGui/QImage>

#include <algorithm>

// One row of an aligned exposure in the result's frame: the result columns
// [begin, end) that the exposure covers, and its words there.
struct CoveredRow
{
    const QRgb* words = nullptr; // the exposure's row; result column x is words[x - shiftX]
    int shiftX = 0;
    int begin = 0;
    int end = 0;

    bool covers(int x) const { return words != nullptr && x >= begin && x < end; }
    QRgb at(int x) const { return words[x - shiftX]; }
};

// An exposure as the merge saw it: moved by its chained offset, either read
// in place at that offset or already translated into a copy.
class ExposureView
{
public:
    ExposureView(const QImage* image, QPoint offset, bool translated)
        : m_image(image), m_offset(offset), m_translated(translated)
    {
    }

    CoveredRow row(int y) const
    {
        CoveredRow r;
        const int w = m_image->width();
        const int sy = y - m_offset.y();
        if (sy < 0 || sy >= m_image->height())
            return r;
        r.words = reinterpret_cast<const QRgb*>(m_image->constScanLine(m_translated ? y : sy));
        r.shiftX = m_translated ? 0 : m_offset.x();
        r.begin = std::max(0, m_offset.x());
        r.end = std::min(w, w + m_offset.x());
        if (r.begin >= r.end)
            r.words = nullptr;
        return r;
    }

private:
    const QImage* m_image;
    QPoint m_offset;
    bool m_translated;
};

#endif // KORVOHDR_EXPOSURE_VIEW_H
