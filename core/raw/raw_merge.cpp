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
        m.uniform = std::equal(m.black + 1, m.black + 4, m.black);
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

// Frame by frame over the row, each frame's sums added in one pass that the
// compiler vectorises; the light then follows from the sums.
void RawMosaicMerge::mergeRow(int y, std::uint16_t* out, float* sums, float* weights) const
{
    const int n = int(m_frames.size());
    const int width = m_frames[0].mosaic->width;
    const int height = m_frames[0].mosaic->height;
    std::fill(sums, sums + width, 0.f);
    std::fill(weights, weights + width, 0.f);
    const int rowPhase = (y & 1) * 2;
    for (int i = 0; i < n; ++i) {
        const Frame& f = m_frames[size_t(i)];
        const int sy = y - f.dy;
        if (sy < 0 || sy >= height)
            continue;
        // Result columns this frame covers, and its photosites for them.
        const int lo = std::max(0, f.dx), hi = std::min(width, width + f.dx);
        const std::uint16_t* values = f.mosaic->row(sy) - f.dx;
        const float rel = f.rel;
        for (int phase = 0; phase < 2; ++phase) {
            const int k = rowPhase + ((lo + phase) & 1);
            // The weight fades from 1 at fadeStart to nothing at clip and
            // beyond; the estimate (value - black) / rel weighs rel^2 (the
            // read noise is the same in every frame's values).
            const float black = f.black[k], clip = f.clip[k];
            const float fadeSlope = 1.f / (f.clip[k] - f.fadeStart[k]);
            if (f.uniform) {
                for (int x = lo; x < hi; ++x) {
                    const float v = float(values[x]);
                    const float w = std::clamp((clip - v) * fadeSlope, 0.f, 1.f) * rel;
                    sums[x] += w * (v - black);
                    weights[x] += w * rel;
                }
                break;
            }
            for (int x = lo + phase; x < hi; x += 2) {
                const float v = float(values[x]);
                const float w = std::clamp((clip - v) * fadeSlope, 0.f, 1.f) * rel;
                sums[x] += w * (v - black);
                weights[x] += w * rel;
            }
        }
    }
    const float scale = float(m_scale);
    for (int x = 0; x < width; ++x) {
        float light;
        if (weights[x] > 0.f) {
            light = sums[x] / weights[x];
        } else {
            // Clipped (or not covered) everywhere: the shortest frame that
            // shows the photosite gives the least the light can be.
            light = 0.f;
            for (int i = 0; i < n; ++i) {
                const Frame& f = m_frames[size_t(i)];
                const int sy = y - f.dy, sx = x - f.dx;
                if (sy >= 0 && sy < height && sx >= 0 && sx < width) {
                    light = (float(f.mosaic->row(sy)[sx]) - f.black[rowPhase + (x & 1)]) / f.rel;
                    break;
                }
            }
        }
        const float v = kOutputBlack + scale * light + 0.5f;
        out[x] = std::uint16_t(std::clamp(v, 0.f, 65535.f));
    }
}

void RawMosaicMerge::mergeRows(int first, int count, std::uint16_t* rows) const
{
    const int width = m_frames[0].mosaic->width;
    parallelForRows(count, [&](int begin, int end) {
        std::vector<float> sums(size_t(width) * 2);
        for (int r = begin; r < end; ++r)
            mergeRow(first + r, rows + std::size_t(r) * std::size_t(width), sums.data(),
                     sums.data() + width);
    }, 8);
}

} // namespace korvohdr
