#include "core/deghost/pull_push.h"

#include <algorithm>
#include <cmath>

void pullPush(AlphaGrid& value, AlphaGrid& weight)
{
    if (value.width <= 1 && value.height <= 1)
        return;
    const int cw = (value.width + 1) / 2;
    const int ch = (value.height + 1) / 2;
    AlphaGrid coarseValue(cw, ch, 0.0f);
    AlphaGrid coarseWeight(cw, ch, 0.0f);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            float sum = 0.0f;
            float w = 0.0f;
            for (int v = 2 * y; v < std::min(value.height, 2 * y + 2); ++v)
                for (int u = 2 * x; u < std::min(value.width, 2 * x + 2); ++u) {
                    sum += weight.at(u, v) * value.at(u, v);
                    w += weight.at(u, v);
                }
            coarseValue.at(x, y) = w > 0.0f ? sum / w : 0.0f;
            coarseWeight.at(x, y) = std::min(1.0f, w);
        }
    pullPush(coarseValue, coarseWeight);
    for (int y = 0; y < value.height; ++y) {
        // Fine cell centres in coarse cell coordinates.
        const float fy = (float(y) + 0.5f) / 2.0f - 0.5f;
        const int y0 = std::max(0, std::min(ch - 1, int(std::floor(fy))));
        const int y1 = std::min(ch - 1, y0 + 1);
        const float ty = std::max(0.0f, std::min(1.0f, fy - float(y0)));
        for (int x = 0; x < value.width; ++x) {
            const float w = weight.at(x, y);
            if (w >= 1.0f)
                continue;
            const float fx = (float(x) + 0.5f) / 2.0f - 0.5f;
            const int x0 = std::max(0, std::min(cw - 1, int(std::floor(fx))));
            const int x1 = std::min(cw - 1, x0 + 1);
            const float tx = std::max(0.0f, std::min(1.0f, fx - float(x0)));
            const float coarse = (coarseValue.at(x0, y0) * (1.0f - tx) + coarseValue.at(x1, y0) * tx) * (1.0f - ty)
                               + (coarseValue.at(x0, y1) * (1.0f - tx) + coarseValue.at(x1, y1) * tx) * ty;
            value.at(x, y) = w * value.at(x, y) + (1.0f - w) * coarse;
            weight.at(x, y) = 1.0f;
        }
    }
}
