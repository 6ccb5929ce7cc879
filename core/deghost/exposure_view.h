#ifndef KORVOHDR_EXPOSURE_VIEW_H
#define KORVOHDR_EXPOSURE_VIEW_H

#include <QtCore/QPoint>
#include <QtGui/QImage>

#include <algorithm>
#include <utility>
#include <vector>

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

// The columns [first, second) of each row of an exposure resampled into the
// result's frame that it covers.
using RowCover = std::vector<std::pair<int, int>>;

// An exposure as the merge saw it: moved by its chained offset, either read
// in place at that offset or already translated into a copy; or resampled
// through a transform into a copy of the result's size that covers `cover`.
class ExposureView
{
public:
    ExposureView(const QImage* image, QPoint offset, bool translated)
        : m_image(image), m_offset(offset), m_translated(translated)
    {
    }
    ExposureView(const QImage* image, const RowCover* cover)
        : m_image(image), m_offset(0, 0), m_translated(true), m_cover(cover)
    {
    }

    CoveredRow row(int y) const
    {
        CoveredRow r;
        if (m_cover) {
            if (y < 0 || y >= m_image->height() || (*m_cover)[size_t(y)].first >= (*m_cover)[size_t(y)].second)
                return r;
            r.words = reinterpret_cast<const QRgb*>(m_image->constScanLine(y));
            r.begin = (*m_cover)[size_t(y)].first;
            r.end = (*m_cover)[size_t(y)].second;
            return r;
        }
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
    const RowCover* m_cover = nullptr;
};

#endif // KORVOHDR_EXPOSURE_VIEW_H
