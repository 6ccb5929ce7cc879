#include "core/raw/raw_merge.h"

#include "core/common/parallel_rows.h"

#include <algorithm>
#include <cmath>

namespace korvohdr {

namespace {

// Where a frame's weight starts to fade and where it is gone, as shares of
// the range between black and white.
constexpr float kFadeStart = 0.90f;
constexpr float kClip = 0.98f;

} // namespace

RawMosaicMerge::RawMosaicMerge(const std::vector<RawMergeFrame>& frames, int medianIndex)
{
    double longest = 0.0;
    for (const RawMergeFrame& f : frames)
        longest = std::max(longest, f.relativeExposure);
    double largestLight = 1.0; // the most light a frame can show, in longest-frame units
    for (const RawMergeFrame& f : frames) {
        Frame m{};
        m.mosaic = f.mosaic;
        m.dx = f.dx;
        m.dy = f.dy;
        m.rel = float(f.relativeExposure / longest);
        for (int k = 0; k < 4; ++k) {
            const float range = f.info->white - f.info->black[size_t(k)];
            m.black[k] = f.info->black[size_t(k)];
            m.fadeStart[k] = m.black[k] + kFadeStart * range;
            m.clip[k] = m.black[k] + kClip * range;
            largestLight = std::max(largestLight, double(f.info->white - m.black[k]) / m.rel);
        }
        m_frames.push_back(m);
    }
    std::stable_sort(m_frames.begin(), m_frames.end(),
                     [](const Frame& a, const Frame& b) { return a.rel < b.rel; });

    m_scale = (65535.0 - kOutputBlack) / largestLight;
    m_result = *frames[size_t(medianIndex)].info;
    m_result.black.fill(kOutputBlack);
    m_result.white = 65535.f;
    // The median frame's value v maps to v / rel * scale; a developer that
    // scales white to 65535 shows it brighter by this many stops.
    const double medianRel = frames[size_t(medianIndex)].relativeExposure / longest;
    const RawFrameInfo& median = *frames[size_t(medianIndex)].info;
    const double medianRange = double(median.white - median.black[0]);
    m_result.baselineExposure = float(std::log2((65535.0 - kOutputBlack) * medianRel
                                                / (m_scale * medianRange)));
}

void RawMosaicMerge::mergeRow(int y, std::uint16_t* out) const
{
    const int n = int(m_frames.size());
    const int width = m_frames[0].mosaic->width;
    const int height = m_frames[0].mosaic->height;
    const std::uint16_t* rows[kMaxFrames];
    int lo[kMaxFrames], hi[kMaxFrames];
    for (int i = 0; i < n; ++i) {
        const Frame& f = m_frames[size_t(i)];
        const int sy = y - f.dy;
        rows[i] = sy >= 0 && sy < height ? f.mosaic->row(sy) - f.dx : nullptr;
        // Result columns this frame covers.
        lo[i] = std::max(0, f.dx);
        hi[i] = std::min(width, width + f.dx);
    }
    const float scale = float(m_scale);
    const int rowPhase = (y & 1) * 2;
    for (int x = 0; x < width; ++x) {
        const int k = rowPhase + (x & 1);
        float values[kMaxFrames];
        bool there[kMaxFrames];
        int best = -1;
        for (int i = n - 1; i >= 0; --i) {
            there[i] = rows[i] && x >= lo[i] && x < hi[i];
            values[i] = there[i] ? float(rows[i][x]) : 0.f;
            if (best < 0 && there[i] && values[i] < m_frames[size_t(i)].clip[k])
                best = i;
        }
        float light;
        if (best < 0) {
            // Clipped (or not covered) everywhere: the shortest frame that
            // shows the photosite gives the least it can be.
            int i = 0;
            while (i < n - 1 && !there[i])
                ++i;
            const Frame& f = m_frames[size_t(i)];
            light = (values[i] - f.black[k]) / f.rel;
        } else {
            float sum = 0.f, weights = 0.f;
            for (int i = 0; i <= best; ++i) {
                const Frame& f = m_frames[size_t(i)];
                if (!there[i] || values[i] >= f.clip[k])
                    continue;
                float fade = 1.f;
                if (values[i] > f.fadeStart[k])
                    fade = (f.clip[k] - values[i]) / (f.clip[k] - f.fadeStart[k]);
                // The estimate (value - black) / rel weighs rel^2 / variance;
                // the read noise is the same in every frame's values.
                const float w = fade * f.rel;
                sum += w * (values[i] - f.black[k]);
                weights += w * f.rel;
            }
            light = sum / weights;
        }
        const float v = kOutputBlack + scale * light + 0.5f;
        out[x] = std::uint16_t(std::clamp(v, 0.f, 65535.f));
    }
}

void RawMosaicMerge::mergeRows(int first, int count, std::uint16_t* rows) const
{
    const int width = m_frames[0].mosaic->width;
    parallelForRows(count, [&](int begin, int end) {
        for (int r = begin; r < end; ++r)
            mergeRow(first + r, rows + std::size_t(r) * std::size_t(width));
    }, 8);
}

} // namespace korvohdr
