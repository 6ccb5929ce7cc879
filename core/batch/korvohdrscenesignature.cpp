#include "KorvoHDRSceneSignature.h"

#include "KorvoHDRMerge.h"

#include "core/align/bit_pyramid.h"
#include "core/align/prepared_pyramids.h"
#include "core/batch/grey_block_means.h"
#include "core/common/cpu_features.h"
#include "core/common/grey_image.h"
#include "core/common/half_sampling.h"
#include "core/common/mtb_search.h"
#include "core/common/pixel_words.h"
#include "core/io/aligned_reading.h"
#include "core/io/reduced_picture.h"

#include <QtCore/QSharedData>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

namespace {

using Histogram = std::array<std::int64_t, 256>;

// A bitmap says something about the scene only when a fair share of the
// pixels lies clearly on each side of its threshold. At the median a frame
// more than half black (the dark end of a night bracket) or half blown out
// has one side only and would "match" any frame; such a pair is compared at
// another percentile, the same for both frames so that the bitmaps stay
// blind to exposure, where both frames show both sides.
constexpr double kMinimumSideShare = 0.02;
constexpr double kPercentiles[] = {kMtbPercentile, 0.65, 0.35, 0.8, 0.2, 0.9, 0.1};
// Below this share of pixels counted in both bitmaps, or when unrelated
// bitmaps would hardly disagree, the difference is noise.
constexpr double kMinimumCountedShare = 0.05;
constexpr double kMinimumChance = 0.05;

bool showsBothSides(const Histogram& histogram, std::int64_t pixels, int threshold)
{
    std::int64_t below = 0;
    std::int64_t above = 0;
    for (int g = 0; g < 256; ++g) {
        if (g <= threshold - kMtbNoise)
            below += histogram[size_t(g)];
        else if (g >= threshold + kMtbNoise)
            above += histogram[size_t(g)];
    }
    const double least = kMinimumSideShare * double(pixels);
    return double(below) >= least && double(above) >= least;
}

// A copy of the level whose threshold plane is its counted plane: compared
// against a level with an empty threshold plane, the "difference" count is
// the number of pixels counted in both, for each candidate shift.
BitLevel countedAsThreshold(const BitLevel& level)
{
    BitLevel copy = level;
    copy.threshold = level.counted;
    return copy;
}

BitLevel withoutThreshold(const BitLevel& level)
{
    BitLevel copy = level;
    std::fill(copy.threshold.begin(), copy.threshold.end(), std::uint64_t(0));
    return copy;
}

// How much two bitmaps disagree against how much two unrelated bitmaps with
// the same shares of "above" would: 0 for the same scene, about 1 for
// unrelated ones. Plain disagreement would flatter a bitmap thresholded far
// from its median (nine tenths of it on one side), which agrees with
// anything on most pixels. The lowest over shifts of up to two pixels either
// way; -1 when too few pixels are counted in both.
double bestShiftDifference(const BitLevel& a, const BitLevel& b)
{
    const BitLevel aNoThreshold = withoutThreshold(a);
    const BitLevel bNoThreshold = withoutThreshold(b);
    const BitLevel bCounted = countedAsThreshold(b);
    const double pixels = double(a.width) * double(a.height);
    double best = -1.0;
    for (int sx = -1; sx <= 1; ++sx) {
        for (int sy = -1; sy <= 1; ++sy) {
            std::int64_t differing[9], countedInBoth[9], aAbove[9], bAbove[9];
            countCandidates(a, b, sx, sy, differing);
            countCandidates(aNoThreshold, bCounted, sx, sy, countedInBoth);
            countCandidates(a, bNoThreshold, sx, sy, aAbove);
            countCandidates(aNoThreshold, b, sx, sy, bAbove);
            for (int i = 0; i < 9; ++i) {
                const double counted = double(countedInBoth[i]);
                if (counted < kMinimumCountedShare * pixels)
                    continue;
                const double pa = double(aAbove[i]) / counted;
                const double pb = double(bAbove[i]) / counted;
                const double chance = pa * (1.0 - pb) + pb * (1.0 - pa);
                if (chance < kMinimumChance)
                    continue;
                const double score = double(differing[i]) / counted / chance;
                if (best < 0.0 || score < best)
                    best = score;
            }
        }
    }
    return best;
}

// Which full-size positions along one side the coarsest level of the
// alignment pyramid keeps: the halvings' picks composed.
std::vector<int> coarseSamples(int size, int levels)
{
    std::vector<int> kept(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        kept[size_t(i)] = i;
    for (int level = 0; level < levels; ++level) {
        const std::vector<int> picks = halfSampleIndices(int(kept.size()));
        std::vector<int> next(picks.size());
        for (size_t i = 0; i < picks.size(); ++i)
            next[i] = kept[size_t(picks[i])];
        kept.swap(next);
    }
    return kept;
}

// Runs for every frame of a batch, on the thread that decoded it (the other
// core decodes the next frame). The full-size grey is needed only for its
// histogram and for the few pixels the coarsest level keeps (halving picks
// pixels, it does not average them): each row is converted into one small
// buffer, counted while it is in the cache, and its kept pixels copied, so
// that no full-size grey image is ever written. Four interleaved tables keep
// neighbouring pixels of one grey from waiting on the same counter.
Histogram histogramAndCoarseGrey(const QImage& exposure, int levels, QImage& coarse)
{
    const bool avx2 = korvohdr::cpuHasAvx2();
    const int width = exposure.width();
    const int height = exposure.height();
    const std::vector<int> columns = coarseSamples(width, levels);
    const std::vector<int> rows = coarseSamples(height, levels);
    coarse = newGreyImage(int(columns.size()), int(rows.size()));
    if (coarse.isNull())
        return Histogram{};
    std::vector<uchar> row(static_cast<size_t>(width));
    std::array<Histogram, 4> banks{};
    size_t nextKept = 0;
    for (int y = 0; y < height; ++y) {
        greyRow(reinterpret_cast<const QRgb*>(exposure.constScanLine(y)), width, row.data(), avx2);
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            ++banks[0][row[size_t(x)]];
            ++banks[1][row[size_t(x) + 1]];
            ++banks[2][row[size_t(x) + 2]];
            ++banks[3][row[size_t(x) + 3]];
        }
        for (; x < width; ++x)
            ++banks[0][row[size_t(x)]];
        for (; nextKept < rows.size() && rows[nextKept] == y; ++nextKept) {
            uchar* target = coarse.scanLine(int(nextKept));
            for (size_t i = 0; i < columns.size(); ++i)
                target[i] = row[size_t(columns[i])];
        }
    }
    Histogram total{};
    for (size_t g = 0; g < total.size(); ++g)
        total[g] = banks[0][g] + banks[1][g] + banks[2][g] + banks[3][g];
    return total;
}

// How many pixels a side one block of the reduced picture stands for: 8 where
// the alignment pyramid has three levels or more (smaller side from 512
// pixels), so that the coarsest level's samples are still distinct blocks;
// smaller pictures are cheap to read whole and keep every pixel, which makes
// their signature fromImage()'s.
int reductionFactor(QSize full)
{
    return alignmentLevels(full.width(), full.height()) >= 3 ? 8 : 1;
}

// The grey picture reduced by the means of `factor` x `factor` blocks (the
// last row and column of blocks may be narrower), a band of rows at a time;
// `greyRowAt(y)` gives row y's greys (width bytes, valid until the next call).
template <typename GreyRowAt>
QImage blockMeans(int width, int height, int factor, const GreyRowAt& greyRowAt)
{
    const int reducedWidth = (width + factor - 1) / factor;
    const int reducedHeight = (height + factor - 1) / factor;
    QImage grey = newGreyImage(reducedWidth, reducedHeight);
    if (grey.isNull())
        return grey;
    std::vector<std::uint32_t> sums(static_cast<size_t>(reducedWidth));
    for (int by = 0; by < reducedHeight; ++by) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int top = by * factor;
        const int bottom = std::min(height, top + factor);
        for (int y = top; y < bottom; ++y) {
            const uchar* row = greyRowAt(y);
            const int whole = factor == 8 ? addBandOfEight(&row, 1, width / 8, sums.data()) : 0;
            addRemainingBlocks(row, width, factor, whole, reducedWidth, sums.data());
        }
        uchar* target = grey.scanLine(by);
        for (int bx = 0; bx < reducedWidth; ++bx) {
            const std::uint32_t count = std::uint32_t(
                (std::min(width, (bx + 1) * factor) - bx * factor) * (bottom - top));
            target[bx] = uchar((sums[size_t(bx)] + count / 2) / count);
        }
    }
    return grey;
}

// Block means of the greys of 32-bit words, each row converted as it is read.
QImage blockMeanGrey(const QImage& words, int factor)
{
    const bool avx2 = korvohdr::cpuHasAvx2();
    const int width = words.width();
    std::vector<uchar> row(static_cast<size_t>(width));
    return blockMeans(width, words.height(), factor, [&](int y) {
        greyRow(reinterpret_cast<const QRgb*>(words.constScanLine(y)), width, row.data(), avx2);
        return static_cast<const uchar*>(row.data());
    });
}

// Block means of a grey image already made (a quarter of the words' bytes).
QImage blockMeanOfGrey(const QImage& grey, int factor)
{
    const int width = grey.width();
    const int height = grey.height();
    if (factor != 8)
        return blockMeans(width, height, factor, [&](int y) { return grey.constScanLine(y); });
    // Eight rows at a time: the same sums as blockMeans() adds row by row.
    GreyBlockMeans means;
    if (!means.start(width, height))
        return QImage();
    means.addRows(grey, 0, height);
    return means.means();
}

} // namespace

class KorvoHDRSceneSignatureData : public QSharedData
{
public:
    QSize imageSize;
    // The grey image at the coarsest level of the alignment pyramid (smaller
    // side 64 to 127 pixels): it keeps the layout of the scene and drops noise.
    QImage coarseGrey;
    Histogram histogram{}; // of the full-size grey image
    std::int64_t pixels = 0;
};

KorvoHDRSceneSignature::KorvoHDRSceneSignature() = default;
KorvoHDRSceneSignature::KorvoHDRSceneSignature(const KorvoHDRSceneSignature& other) = default;
KorvoHDRSceneSignature&
KorvoHDRSceneSignature::operator=(const KorvoHDRSceneSignature& other) = default;
KorvoHDRSceneSignature::~KorvoHDRSceneSignature() = default;

KorvoHDRSceneSignature KorvoHDRSceneSignature::fromImage(const QImage& frame)
{
    KorvoHDRSceneSignature signature;
    if (frame.isNull())
        return signature;
    const QImage exposure = asPlainWords(frame);
    if (exposure.isNull())
        return signature;
    QImage coarse;
    const Histogram histogram = histogramAndCoarseGrey(
        exposure, alignmentLevels(exposure.width(), exposure.height()), coarse);
    if (coarse.isNull())
        return signature;

    auto data = new (std::nothrow) KorvoHDRSceneSignatureData;
    if (!data)
        return signature;
    signature.d = data;
    data->imageSize = exposure.size();
    data->pixels = std::int64_t(exposure.width()) * exposure.height();
    data->histogram = histogram;
    data->coarseGrey = coarse;
    return signature;
}

namespace {

// The parts of the signature of a picture of `fullSize` from its grey
// reduced by `factor`: the histogram of the reduced grey, and the coarsest
// level taken at the blocks that hold the full-size positions the halvings
// keep, so that the level has the size fromImage() gives it.
struct ReducedParts
{
    QImage coarse;
    std::array<qint64, 256> histogram{};
    qint64 pixels = 0;
};

ReducedParts partsFromReducedGrey(const QImage& grey, QSize fullSize, int factor)
{
    ReducedParts parts;
    if (grey.isNull())
        return parts;
    const int levels = alignmentLevels(fullSize.width(), fullSize.height());
    const std::vector<int> columns = coarseSamples(fullSize.width(), levels);
    const std::vector<int> rows = coarseSamples(fullSize.height(), levels);
    parts.coarse = newGreyImage(int(columns.size()), int(rows.size()));
    if (parts.coarse.isNull())
        return parts;
    // Four interleaved tables, so that runs of one level do not wait on one
    // counter; flushed long before an entry could pass 2^32 - 1.
    std::uint32_t tables[4][256] = {};
    std::int64_t counted[256] = {};
    qint64 sinceFlush = 0;
    for (int y = 0; y < grey.height(); ++y) {
        if (sinceFlush + grey.width() > (qint64(1) << 31)) {
            flushGreyTables(tables, counted);
            sinceFlush = 0;
        }
        countGreyRow(grey.constScanLine(y), grey.width(), tables);
        sinceFlush += grey.width();
    }
    flushGreyTables(tables, counted);
    std::copy(counted, counted + 256, parts.histogram.begin());
    for (size_t j = 0; j < rows.size(); ++j) {
        const uchar* line = grey.constScanLine(std::min(grey.height() - 1, rows[j] / factor));
        uchar* target = parts.coarse.scanLine(int(j));
        for (size_t i = 0; i < columns.size(); ++i)
            target[i] = line[std::min(grey.width() - 1, columns[i] / factor)];
    }
    parts.pixels = qint64(grey.width()) * grey.height();
    return parts;
}

} // namespace

KorvoHDRSceneSignature KorvoHDRSceneSignature::fromParts(QSize imageSize, const QImage& coarseGrey,
                                                         const qint64* histogram, qint64 pixels)
{
    KorvoHDRSceneSignature signature;
    auto data = new (std::nothrow) KorvoHDRSceneSignatureData;
    if (!data)
        return signature;
    signature.d = data;
    data->imageSize = imageSize;
    data->pixels = pixels;
    std::copy(histogram, histogram + 256, data->histogram.begin());
    data->coarseGrey = coarseGrey;
    return signature;
}

KorvoHDRSceneSignature KorvoHDRSceneSignature::fromFile(const QString& path, QString* error)
{
    QImage picture;
    int reducedBy = 1;
    QSize fullSize;
    QString problem;
    if (!readReducedPicture(path, reductionFactor, picture, reducedBy, fullSize, problem)) {
        if (error)
            *error = problem;
        return KorvoHDRSceneSignature();
    }
    const QImage words = asPlainWords(picture);
    if (words.isNull())
        return KorvoHDRSceneSignature();
    const int factor = reductionFactor(fullSize);
    const ReducedParts parts =
        partsFromReducedGrey(blockMeanGrey(words, reducedBy == 1 ? factor : 1), fullSize, factor);
    if (parts.coarse.isNull())
        return KorvoHDRSceneSignature();
    return fromParts(fullSize, parts.coarse, parts.histogram.data(), parts.pixels);
}

KorvoHDRSceneSignature KorvoHDRSceneSignature::fromDecodedFile(const QImage& frame)
{
    if (frame.isNull())
        return KorvoHDRSceneSignature();
    const QImage words = asPlainWords(frame);
    if (words.isNull())
        return KorvoHDRSceneSignature();
    const int factor = reductionFactor(words.size());
    const ReducedParts parts = partsFromReducedGrey(blockMeanGrey(words, factor), words.size(), factor);
    if (parts.coarse.isNull())
        return KorvoHDRSceneSignature();
    return fromParts(words.size(), parts.coarse, parts.histogram.data(), parts.pixels);
}

KorvoHDRSceneSignature KorvoHDRSceneSignature::fromDecodedFilePreparingAlignment(const QImage& frame)
{
    // What prepareAlignment() takes as it is; other pictures get nothing prepared.
    const bool words = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32;
    const int factor = reductionFactor(frame.size());
    if (frame.isNull() || !words || factor == 1) {
        const KorvoHDRSceneSignature signature = fromDecodedFile(frame);
        if (words)
            KorvoHDRMerge::prepareAlignment(frame);
        return signature;
    }
    QImage grey;
    try {
        grey = preparePyramid(frame, alignmentLevels(frame.width(), frame.height()));
    } catch (...) {
    }
    return fromDecodedFileAndGrey(frame, grey, QImage());
}

KorvoHDRSceneSignature KorvoHDRSceneSignature::fromDecodedFileAndGrey(const QImage& frame,
                                                                      const QImage& grey,
                                                                      const QImage& blockMeans)
{
    const int factor = reductionFactor(frame.size());
    if (grey.isNull() || factor == 1 || grey.size() != frame.size())
        return fromDecodedFile(frame); // the block means of the frame's own words
    const bool summed = factor == 8 && blockMeans.size() == QSize((frame.width() + 7) / 8,
                                                                  (frame.height() + 7) / 8);
    const ReducedParts parts = partsFromReducedGrey(
        summed ? blockMeans : blockMeanOfGrey(grey, factor), frame.size(), factor);
    if (parts.coarse.isNull())
        return KorvoHDRSceneSignature();
    return fromParts(frame.size(), parts.coarse, parts.histogram.data(), parts.pixels);
}

KorvoHDRSceneSignature KorvoHDRSceneSignature::readPreparingAlignment(const QString& path,
                                                                      QImage& frame, QString& error,
                                                                      QImage&& reuse)
{
    QImage grey, blockMeans;
    QImage read;
    if (!readPicture(path, read, error, 8, std::move(reuse), &grey, &blockMeans))
        return KorvoHDRSceneSignature();
    frame = read;
    return fromDecodedFileAndGrey(frame, grey, blockMeans);
}

bool KorvoHDRSceneSignature::isNull() const
{
    return !d;
}

QSize KorvoHDRSceneSignature::imageSize() const
{
    return d ? d->imageSize : QSize();
}

double KorvoHDRSceneSignature::lightness() const
{
    if (!d || d->pixels <= 0)
        return -1.0;
    double sum = 0.0;
    for (size_t g = 0; g < d->histogram.size(); ++g)
        sum += double(g) * double(d->histogram[g]);
    return sum / double(d->pixels);
}

double KorvoHDRSceneSignature::difference(const KorvoHDRSceneSignature& other) const
{
    if (!d || !other.d || d->imageSize != other.d->imageSize)
        return -1.0;
    for (const double percentile : kPercentiles) {
        const int a = thresholdFromHistogram(d->histogram.data(), d->pixels, percentile);
        const int b = thresholdFromHistogram(other.d->histogram.data(), other.d->pixels, percentile);
        if (!showsBothSides(d->histogram, d->pixels, a)
            || !showsBothSides(other.d->histogram, other.d->pixels, b))
            continue;
        const BitPyramid mine = buildBitPyramid(d->coarseGrey, a, kMtbNoise, 0);
        const BitPyramid theirs = buildBitPyramid(other.d->coarseGrey, b, kMtbNoise, 0);
        if (mine.empty() || theirs.empty())
            return -1.0;
        return bestShiftDifference(mine[0], theirs[0]);
    }
    return -1.0;
}
