#ifndef KORVOHDR_RAW_MERGE_H
#define KORVOHDR_RAW_MERGE_H

// The merge of a raw bracket in linear light, photosite by photosite, before
// any demosaicing. Each frame's value above its black level, divided by its
// relative exposure, estimates the light; the estimates are averaged with
// the inverse of their variance under read noise, rel^2, so the longest
// exposure counts most. (Where shot noise rules, rel would be ideal; rel^2
// costs 6 % more noise there for a bracket 2 stops apart, where rel would
// cost 17 % in the shadows, which read noise rules. The weights depend on no
// estimate of the light, so they add no bias.) A photosite at or near its
// frame's white level never counts: its weight fades out over the top 8 % of
// the range and is nothing in the top 2 %, where a sensor leaves the
// straight line. Where every frame clipped, the shortest frame's value stands.
//
// The result is stored as 16-bit integers: the light at the shortest frame's
// scale, its white level at 65535 (minus a small black offset that keeps the
// noise around black whole).

#include "core/raw/raw_frame.h"

#include <vector>

namespace korvohdr {

struct RawMergeFrame
{
    const RawFrameInfo* info = nullptr;
    const RawMosaic* mosaic = nullptr;
    // The light the frame gathered, relative to the others (t x ISO / N^2).
    double relativeExposure = 1.0;
    // The photosite of this frame that lands on result photosite (x, y) is
    // (x - dx, y - dy); even, so that the colour filter pattern lines up.
    int dx = 0;
    int dy = 0;
};

class RawMosaicMerge
{
public:
    // `frames` (2 to kMaxFrames) share size and pattern; `medianIndex` names the frame whose
    // metadata the result takes.
    RawMosaicMerge(const std::vector<RawMergeFrame>& frames, int medianIndex);

    // The result's tags: the median frame's, with the result's levels and the
    // brightening that shows it like the median frame.
    const RawFrameInfo& resultInfo() const { return m_result; }

    // Fills `count` result rows from `first` on, on every core.
    void mergeRows(int first, int count, std::uint16_t* rows) const;

    // The output value of a light estimate (in units of the longest frame's
    // values above black): for tests that compare with a known light.
    double outputScale() const { return m_scale; }
    static constexpr float kOutputBlack = 256.f;
    static constexpr int kMaxFrames = 16;

private:
    struct Frame
    {
        const RawMosaic* mosaic;
        int dx, dy;
        float rel;             // relative exposure, longest frame 1
        float black[4];
        float fadeStart[4];    // the weight fades from here ...
        float clip[4];         // ... to nothing here
        bool uniform;          // one black level for the four positions
    };
    void mergeRow(int y, std::uint16_t* out, float* sums, float* weights) const;

    std::vector<Frame> m_frames; // shortest exposure first
    RawFrameInfo m_result;
    double m_scale = 1.0;
};

} // namespace korvohdr

#endif // KORVOHDR_RAW_MERGE_H
