/*
 * Picks, per axis, the source positions that one nearest-neighbour halving keeps, then copies them
 * into a smaller indexed grey image; halveGrey gets both axes from halfSampleIndices, which sizes
 * them with halvedLength.
 */
#include "core/common/half_sampling.h"

#include <QtCore/QtGlobal>

#include <algorithm>

int halvedLength(int size)
{
    return qRound(size / 2.0);
}

std::vector<int> halfSampleIndices(int size)
{
    const int half = halvedLength(size);
    std::vector<int> indices(size_t(std::max(0, half)));
    if (half == size) { // a side of 1 stays as it is: scaled() returns the image
        for (int j = 0; j < half; ++j)
            indices[size_t(j)] = j;
        return indices;
    }
    const double scale = double(half) / double(size);
    // For size 8 this gives half 4 and step 8192; positions start at 4096, giving indices 1, 3, 5,
    // 7.
    const int step = int((1.0 / scale) * 4096.0);
    unsigned position = unsigned(step / 2);
    for (int j = 0; j < half; ++j) {
        // Clamps any position that passes the last source pixel.
        indices[size_t(j)] = std::min(int(position >> 12), size - 1);
        position += unsigned(step);
    }
    return indices;
}

QImage halveGrey(const QImage& grey)
{
    const std::vector<int> columns = halfSampleIndices(grey.width());
    const std::vector<int> rows = halfSampleIndices(grey.height());
    QImage half(int(columns.size()), int(rows.size()), QImage::Format_Indexed8);
    if (half.isNull())
        return half;
    // Copying the colour table keeps each index meaning the same grey.
    half.setColorTable(grey.colorTable());
    for (int i = 0; i < int(rows.size()); ++i) {
        const uchar* src = grey.constScanLine(rows[size_t(i)]);
        uchar* dst = half.scanLine(i);
        for (size_t j = 0; j < columns.size(); ++j)
            dst[j] = src[columns[j]];
    }
    return half;
}
