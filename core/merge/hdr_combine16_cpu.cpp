#include "core/merge/hdr_combine16_cpu.h"

#include "core/common/cpu_features.h"
#include "core/common/hdr_weight.h"
#include "core/common/parallel_rows.h"
#include "core/common/pixel_words.h"
#include "core/common/result_memory.h"

#include <algorithm>
#include <vector>

#if KORVOHDR_X86_DISPATCH
#include <immintrin.h>
#endif

// Each worker keeps four float rows (the sums of red, green, blue and weight)
// and adds one exposure's row at a time into them, in exposure order, so the
// per-pixel operations are those of the plain definition while each inner loop
// reads one format only. The only image memory besides the inputs is the result.
// The AVX2 loops do the same float operations eight pixels at a time (a
// product, then a sum: never fused), so both paths give the same bits.

const float* hdrWeightTable16()
{
    static const std::vector<float> table = [] {
        std::vector<float> w(kHdrWeightTable16Size);
        for (int sum = 0; sum < kHdrWeightTable16Size; ++sum)
            w[size_t(sum)] = hdrWeightOfLightness(float(sum) / 2.0f / 65535.0f);
        return w;
    }();
    return table.data();
}

namespace {

constexpr int kMaxExposures = 9;
constexpr int kBandRows = 16;

bool isDeep(QImage::Format format)
{
    return format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64
           || format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_Grayscale16;
}

bool isDirect(QImage::Format format)
{
    return format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64
           || format == QImage::Format_RGBA64_Premultiplied || isWordFormat(format);
}

// The format whose rows a worker reads: the exposure's own when it is one of
// the two kinds of row the loops know, otherwise a converted band of a few
// rows. 8-bit formats convert as QImage::pixel reads them, the way the 8-bit
// merge sees them.
QImage::Format rowFormatFor(const QImage& image)
{
    if (isDirect(image.format()))
        return image.format();
    if (isDeep(image.format()))
        return QImage::Format_RGBA64;
    return pixelWordFormat(image);
}

class RowSource
{
public:
    explicit RowSource(const QImage* image)
        : m_image(image), m_format(rowFormatFor(*image)), m_deep(isDeep(image->format()))
    {
    }

    bool deep() const { return m_deep; }

    const uchar* row(int y)
    {
        if (m_format == m_image->format())
            return m_image->constScanLine(y);
        if (y < m_bandStart || y >= m_bandEnd) {
            m_bandStart = y;
            m_bandEnd = std::min(m_image->height(), y + kBandRows);
            QImage band(m_image->constScanLine(m_bandStart), m_image->width(), m_bandEnd - m_bandStart,
                        m_image->bytesPerLine(), m_image->format());
            if (!m_image->colorTable().isEmpty())
                band.setColorTable(m_image->colorTable());
            m_band = band.convertToFormat(m_format);
            if (m_band.isNull())
                throw std::bad_alloc();
        }
        return m_band.constScanLine(y - m_bandStart);
    }

private:
    const QImage* m_image;
    QImage::Format m_format;
    bool m_deep;
    QImage m_band;
    int m_bandStart = -1;
    int m_bandEnd = -1;
};

struct Sums
{
    std::vector<float> r, g, b, w;
    explicit Sums(int width) : r(size_t(width)), g(size_t(width)), b(size_t(width)), w(size_t(width)) {}
    void clear(int begin, int end)
    {
        std::fill(r.begin() + begin, r.begin() + end, 0.0f);
        std::fill(g.begin() + begin, g.begin() + end, 0.0f);
        std::fill(b.begin() + begin, b.begin() + end, 0.0f);
        std::fill(w.begin() + begin, w.begin() + end, 0.0f);
    }
};

#if KORVOHDR_X86_DISPATCH
// sum[x..x+7] += value * weight, and the same for the weight sum.
KORVOHDR_TARGET_AVX2 inline void accumulate8(float* sum, __m256 value, __m256 weight)
{
    _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_loadu_ps(sum), _mm256_mul_ps(value, weight)));
}

KORVOHDR_TARGET_AVX2 inline void addWeights8(float* sum, __m256 weight)
{
    _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_loadu_ps(sum), weight));
}

// Adds eight pixels at x to the sums: each weighed by its levels' largest
// plus smallest, its levels counted `Scale` times (257 takes 8-bit levels to
// 16 bits).
template <int Scale>
KORVOHDR_TARGET_AVX2 inline void addLevels8(Sums& s, int x, __m256i red, __m256i green, __m256i blue,
                                            const float* weightOf)
{
    const __m256i largest = _mm256_max_epi32(_mm256_max_epi32(red, green), blue);
    const __m256i smallest = _mm256_min_epi32(_mm256_min_epi32(red, green), blue);
    const __m256 weight = _mm256_i32gather_ps(weightOf, _mm256_add_epi32(largest, smallest), 4);
    if constexpr (Scale != 1) {
        const __m256i scale = _mm256_set1_epi32(Scale);
        red = _mm256_mullo_epi32(red, scale);
        green = _mm256_mullo_epi32(green, scale);
        blue = _mm256_mullo_epi32(blue, scale);
    }
    accumulate8(s.r.data() + x, _mm256_cvtepi32_ps(red), weight);
    accumulate8(s.g.data() + x, _mm256_cvtepi32_ps(green), weight);
    accumulate8(s.b.data() + x, _mm256_cvtepi32_ps(blue), weight);
    addWeights8(s.w.data() + x, weight);
}

// Each returns how many pixels from `begin` it did (a multiple of eight); the
// rest is left to the plain loop.
KORVOHDR_TARGET_AVX2 int addAvx2(const QRgb* source, int begin, int end, const float* weightOf,
                                 Sums& s)
{
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + (x - begin)));
        const __m256i red = _mm256_and_si256(_mm256_srli_epi32(p, 16), byteMask);
        const __m256i green = _mm256_and_si256(_mm256_srli_epi32(p, 8), byteMask);
        const __m256i blue = _mm256_and_si256(p, byteMask);
        addLevels8<257>(s, x, red, green, blue, weightOf);
    }
    return x - begin;
}

KORVOHDR_TARGET_AVX2 int addAvx2(const QRgba64* source, int begin, int end,
                                 const float* weightOf, Sums& s)
{
    // A pixel is two 32-bit words, green:red and alpha:blue; gathering the
    // even words, then the odd ones, of eight pixels gives the channels in
    // pixel order.
    const __m256i evenThenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i wordMask = _mm256_set1_epi32(0xFFFF);
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        const QRgba64* p = source + (x - begin);
        const __m256i first = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), evenThenOdd);
        const __m256i second = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4)), evenThenOdd);
        const __m256i greenRed = _mm256_permute2x128_si256(first, second, 0x20);
        const __m256i alphaBlue = _mm256_permute2x128_si256(first, second, 0x31);
        const __m256i red = _mm256_and_si256(greenRed, wordMask);
        const __m256i green = _mm256_srli_epi32(greenRed, 16);
        const __m256i blue = _mm256_and_si256(alphaBlue, wordMask);
        addLevels8<1>(s, x, red, green, blue, weightOf);
    }
    return x - begin;
}

KORVOHDR_TARGET_AVX2 int addBlackAvx2(int begin, int end, float weight, Sums& s)
{
    const __m256 w = _mm256_set1_ps(weight);
    int x = begin;
    for (; x + 8 <= end; x += 8)
        addWeights8(s.w.data() + x, w);
    return x - begin;
}

// rounded() of eight sums: max(v, 0) gives 0 for a NaN as std::max(0, v) does.
KORVOHDR_TARGET_AVX2 inline __m256i rounded8(__m256 sum, __m256 weight)
{
    const __m256 v = _mm256_add_ps(_mm256_div_ps(sum, weight), _mm256_set1_ps(0.5f));
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
    return _mm256_cvttps_epi32(clamped);
}

KORVOHDR_TARGET_AVX2 inline void storePixels8(__m256 r, __m256 g, __m256 b, __m256 w, QRgba64* out)
{
    const __m256i greenRed =
        _mm256_or_si256(rounded8(r, w), _mm256_slli_epi32(rounded8(g, w), 16));
    const __m256i alphaBlue = _mm256_or_si256(rounded8(b, w), _mm256_set1_epi32(int(0xFFFF0000u)));
    // Pixels 0, 1, 4, 5 and 2, 3, 6, 7 as 64-bit words, then in order.
    const __m256i low = _mm256_unpacklo_epi32(greenRed, alphaBlue);
    const __m256i high = _mm256_unpackhi_epi32(greenRed, alphaBlue);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), _mm256_permute2x128_si256(low, high, 0x31));
}

KORVOHDR_TARGET_AVX2 int storeAvx2(const Sums& s, int begin, int end, QRgba64* out)
{
    int x = begin;
    for (; x + 8 <= end; x += 8)
        storePixels8(_mm256_loadu_ps(s.r.data() + x), _mm256_loadu_ps(s.g.data() + x),
                     _mm256_loadu_ps(s.b.data() + x), _mm256_loadu_ps(s.w.data() + x), out + x);
    return x - begin;
}

// Where every exposure covers the columns, the four sums stay in registers
// from the first exposure to the last: the same additions in the same order
// as through the rows of sums, without their memory.
struct InsideRow
{
    const uchar* row; // column x reads its pixel x - dx
    int dx;
    bool deep;
    const float* weightOf;
};

KORVOHDR_TARGET_AVX2 inline void channels8(const QRgb* p, __m256i& red, __m256i& green, __m256i& blue)
{
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    red = _mm256_and_si256(_mm256_srli_epi32(words, 16), byteMask);
    green = _mm256_and_si256(_mm256_srli_epi32(words, 8), byteMask);
    blue = _mm256_and_si256(words, byteMask);
}

KORVOHDR_TARGET_AVX2 inline void channels16(const QRgba64* p, __m256i& red, __m256i& green,
                                            __m256i& blue)
{
    const __m256i evenThenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i wordMask = _mm256_set1_epi32(0xFFFF);
    const __m256i first = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), evenThenOdd);
    const __m256i second = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4)), evenThenOdd);
    const __m256i greenRed = _mm256_permute2x128_si256(first, second, 0x20);
    const __m256i alphaBlue = _mm256_permute2x128_si256(first, second, 0x31);
    red = _mm256_and_si256(greenRed, wordMask);
    green = _mm256_srli_epi32(greenRed, 16);
    blue = _mm256_and_si256(alphaBlue, wordMask);
}

// Returns how many pixels from `begin` it did (a multiple of eight).
KORVOHDR_TARGET_AVX2 int combineInsideAvx2(const InsideRow* rows, int n, int begin, int end,
                                           QRgba64* out)
{
    const __m256i scale = _mm256_set1_epi32(257);
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        __m256 r = _mm256_setzero_ps(), g = _mm256_setzero_ps(), b = _mm256_setzero_ps(),
               w = _mm256_setzero_ps();
        for (int k = 0; k < n; ++k) {
            __m256i red, green, blue;
            if (rows[k].deep)
                channels16(reinterpret_cast<const QRgba64*>(rows[k].row) + (x - rows[k].dx), red,
                           green, blue);
            else
                channels8(reinterpret_cast<const QRgb*>(rows[k].row) + (x - rows[k].dx), red, green,
                          blue);
            const __m256i largest = _mm256_max_epi32(_mm256_max_epi32(red, green), blue);
            const __m256i smallest = _mm256_min_epi32(_mm256_min_epi32(red, green), blue);
            const __m256 weight =
                _mm256_i32gather_ps(rows[k].weightOf, _mm256_add_epi32(largest, smallest), 4);
            if (!rows[k].deep) {
                red = _mm256_mullo_epi32(red, scale);
                green = _mm256_mullo_epi32(green, scale);
                blue = _mm256_mullo_epi32(blue, scale);
            }
            r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_cvtepi32_ps(red), weight));
            g = _mm256_add_ps(g, _mm256_mul_ps(_mm256_cvtepi32_ps(green), weight));
            b = _mm256_add_ps(b, _mm256_mul_ps(_mm256_cvtepi32_ps(blue), weight));
            w = _mm256_add_ps(w, weight);
        }
        storePixels8(r, g, b, w, out + x);
    }
    return x - begin;
}
#endif

// Adds one pixel to the sums as addLevels8 adds eight. The products and sums
// are separate statements: never fused.
template <int Scale>
inline void addLevels(Sums& s, int x, int red, int green, int blue, const float* weightOf)
{
    const float weight = weightOf[std::max({red, green, blue}) + std::min({red, green, blue})];
    const float pr = float(red * Scale) * weight;
    const float pg = float(green * Scale) * weight;
    const float pb = float(blue * Scale) * weight;
    s.r[size_t(x)] = s.r[size_t(x)] + pr;
    s.g[size_t(x)] = s.g[size_t(x)] + pg;
    s.b[size_t(x)] = s.b[size_t(x)] + pb;
    s.w[size_t(x)] = s.w[size_t(x)] + weight;
}

inline void addPixel(Sums& s, int x, QRgb p, const float* weightOf)
{
    addLevels<257>(s, x, int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF), weightOf);
}

inline void addPixel(Sums& s, int x, QRgba64 p, const float* weightOf)
{
    addLevels<1>(s, x, p.red(), p.green(), p.blue(), weightOf);
}

// Adds pixels [begin, end) of a row of QRgb or QRgba64; `source` points at
// the source pixel of column `begin`.
template <typename Pixel>
void addRow(const Pixel* source, int begin, int end, const float* weightOf, Sums& s, bool avx2)
{
#if KORVOHDR_X86_DISPATCH
    if (avx2) {
        const int done = addAvx2(source, begin, end, weightOf, s);
        source += done;
        begin += done;
    }
#else
    (void)avx2;
#endif
    for (int x = begin; x < end; ++x)
        addPixel(s, x, source[x - begin], weightOf);
}

// Pixels outside a translated exposure are black: nothing to the colour sums,
// the weight of lightness 0 to the weight.
void addBlack(int begin, int end, float weight, Sums& s, bool avx2)
{
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        begin += addBlackAvx2(begin, end, weight, s);
#else
    (void)avx2;
#endif
    for (int x = begin; x < end; ++x)
        s.w[size_t(x)] = s.w[size_t(x)] + weight;
}

inline quint16 rounded(float sum, float weight)
{
    const float v = sum / weight + 0.5f;
    return quint16(std::min(65535.0f, std::max(0.0f, v)));
}

void store(const Sums& s, int begin, int end, QRgba64* out, bool avx2)
{
    int x = begin;
#if KORVOHDR_X86_DISPATCH
    if (avx2)
        x += storeAvx2(s, begin, end, out);
#else
    (void)avx2;
#endif
    for (; x < end; ++x) {
        const float w = s.w[size_t(x)];
        out[x] = QRgba64::fromRgba64(rounded(s.r[size_t(x)], w), rounded(s.g[size_t(x)], w),
                                     rounded(s.b[size_t(x)], w), 65535);
    }
}

} // namespace

void combineExposures16Cpu(const QList<const QImage*>& exposures, const QVector<QPoint>& offsets,
                           QImage& result)
{
    const int n = std::min(int(exposures.size()), kMaxExposures);
    const int width = result.width();
    const int height = result.height();
    if (n == 0 || width == 0 || height == 0)
        return;
    const float* weight8 = hdrWeightTable();
    const float* weight16 = hdrWeightTable16();
    const bool avx2 = korvohdr::cpuHasAvx2();
    QPoint offset[kMaxExposures];
    for (int k = 0; k < n; ++k)
        offset[k] = k < offsets.size() ? offsets[k] : QPoint(0, 0);

    uchar* const out = result.bits();
    const qsizetype outStride = result.bytesPerLine();
    const int minRows = std::max(1, (1 << 15) / width);
    korvohdr::parallelForRows(height, [&](int y0, int y1) {
        prefaultRows(result, y0, y1);
        std::vector<RowSource> sources;
        for (int k = 0; k < n; ++k)
            sources.emplace_back(exposures[k]);
        Sums sums(width);
        for (int y = y0; y < y1; ++y) {
            QRgba64* const outRow = reinterpret_cast<QRgba64*>(out + y * outStride);
            // Columns [left[k], right[k]) lie inside exposure k; [inside, outside)
            // inside all of them.
            int left[kMaxExposures], right[kMaxExposures];
            bool rowInside[kMaxExposures];
            int inside = 0, outside = width;
            for (int k = 0; k < n; ++k) {
                const int sy = y - offset[k].y();
                left[k] = std::clamp(offset[k].x(), 0, width);
                right[k] = std::clamp(width + offset[k].x(), 0, width);
                rowInside[k] = sy >= 0 && sy < height && left[k] < right[k];
                inside = std::max(inside, left[k]);
                outside = rowInside[k] ? std::min(outside, right[k]) : 0;
            }
            int fusedEnd = inside;
#if KORVOHDR_X86_DISPATCH
            if (avx2 && inside < outside) {
                InsideRow rows[kMaxExposures];
                for (int k = 0; k < n; ++k) {
                    RowSource& source = sources[size_t(k)];
                    rows[k] = {source.row(y - offset[k].y()), offset[k].x(), source.deep(),
                               source.deep() ? weight16 : weight8};
                }
                fusedEnd += combineInsideAvx2(rows, n, inside, outside, outRow);
            }
#endif
            // The rest of the row, exposure by exposure through the rows of sums.
            const auto combineSpan = [&](int begin, int end) {
                if (begin >= end)
                    return;
                sums.clear(begin, end);
                for (int k = 0; k < n; ++k) {
                    RowSource& source = sources[size_t(k)];
                    const float* weightOf = source.deep() ? weight16 : weight8;
                    const int from = std::max(left[k], begin);
                    const int to = std::min(right[k], end);
                    if (!rowInside[k] || from >= to) {
                        addBlack(begin, end, weightOf[0], sums, avx2);
                        continue;
                    }
                    addBlack(begin, from, weightOf[0], sums, avx2);
                    const uchar* row = source.row(y - offset[k].y());
                    const int dx = offset[k].x();
                    if (source.deep())
                        addRow(reinterpret_cast<const QRgba64*>(row) + (from - dx), from, to, weightOf,
                               sums, avx2);
                    else
                        addRow(reinterpret_cast<const QRgb*>(row) + (from - dx), from, to, weightOf,
                               sums, avx2);
                    addBlack(to, end, weightOf[0], sums, avx2);
                }
                store(sums, begin, end, outRow, avx2);
            };
            if (fusedEnd > inside) {
                combineSpan(0, inside);
                combineSpan(fusedEnd, width);
            } else {
                combineSpan(0, width);
            }
        }
    }, minRows);
}
