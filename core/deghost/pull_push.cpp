#include "core/deghost/pull_push.h"

#include <algorithm>
#include <cmath>
#include <vector>

void pullPush(AlphaGrid& value, AlphaGrid& weight)
{
    if (value.width <= 1 && value.height <= 1)
        return;
    const int cw = (value.width + 1) / 2;
    const int ch = (value.height + 1) / 2;
    AlphaGrid coarseValue(cw, ch, 0.0f);
    AlphaGrid coarseWeight(cw, ch, 0.0f);
    // Whole 2 x 2 blocks first (rows and columns known), in the order the
    // edge blocks below add theirs.
    const int wholeW = value.width / 2;
    const int wholeH = value.height / 2;
    for (int y = 0; y < wholeH; ++y) {
        const float* v0 = value.row(2 * y);
        const float* v1 = value.row(2 * y + 1);
        const float* w0 = weight.row(2 * y);
        const float* w1 = weight.row(2 * y + 1);
        float* outValue = coarseValue.row(y);
        float* outWeight = coarseWeight.row(y);
        for (int x = 0; x < wholeW; ++x) {
            float sum = 0.0f;
            float w = 0.0f;
            sum += w0[2 * x] * v0[2 * x];
            w += w0[2 * x];
            sum += w0[2 * x + 1] * v0[2 * x + 1];
            w += w0[2 * x + 1];
            sum += w1[2 * x] * v1[2 * x];
            w += w1[2 * x];
            sum += w1[2 * x + 1] * v1[2 * x + 1];
            w += w1[2 * x + 1];
            outValue[x] = w > 0.0f ? sum / w : 0.0f;
            outWeight[x] = std::min(1.0f, w);
        }
    }
    for (int y = 0; y < ch; ++y)
        for (int x = y < wholeH ? wholeW : 0; x < cw; ++x) {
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
    // Each column's place among the coarse cells, worked out once.
    std::vector<int> columnX0(size_t(value.width));
    std::vector<int> columnX1(size_t(value.width));
    std::vector<float> columnT(size_t(value.width));
    for (int x = 0; x < value.width; ++x) {
        const float fx = (float(x) + 0.5f) / 2.0f - 0.5f;
        const int x0 = std::max(0, std::min(cw - 1, int(std::floor(fx))));
        columnX0[size_t(x)] = x0;
        columnX1[size_t(x)] = std::min(cw - 1, x0 + 1);
        columnT[size_t(x)] = std::max(0.0f, std::min(1.0f, fx - float(x0)));
    }
    for (int y = 0; y < value.height; ++y) {
        // Fine cell centres in coarse cell coordinates.
        const float fy = (float(y) + 0.5f) / 2.0f - 0.5f;
        const int y0 = std::max(0, std::min(ch - 1, int(std::floor(fy))));
        const int y1 = std::min(ch - 1, y0 + 1);
        const float ty = std::max(0.0f, std::min(1.0f, fy - float(y0)));
        const float* coarse0 = coarseValue.row(y0);
        const float* coarse1 = coarseValue.row(y1);
        float* values = value.row(y);
        float* weights = weight.row(y);
        for (int x = 0; x < value.width; ++x) {
            const float w = weights[x];
            if (w >= 1.0f)
                continue;
            const int x0 = columnX0[size_t(x)];
            const int x1 = columnX1[size_t(x)];
            const float tx = columnT[size_t(x)];
            const float coarse = (coarse0[x0] * (1.0f - tx) + coarse0[x1] * tx) * (1.0f - ty)
                               + (coarse1[x0] * (1.0f - tx) + coarse1[x1] * tx) * ty;
            values[x] = w * values[x] + (1.0f - w) * coarse;
            weights[x] = 1.0f;
        }
    }
}
