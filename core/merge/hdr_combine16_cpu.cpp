#include "core/merge/hdr_combine16_cpu.h"

#include "core/common/hdr_weight.h"
#include "core/common/parallel_rows.h"
#include "core/common/pixel_words.h"
#include "core/common/result_memory.h"

#include <algorithm>
#include <vector>

// Each worker keeps four float rows (the sums of red, green, blue and weight)
// and adds one exposure's row at a time into them, in exposure order, so the
// per-pixel operations are those of the plain definition while each inner loop
// reads one format only. The only image memory besides the inputs is the result.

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

constexpr int kMaxExposures = 5;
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
    void clear()
    {
        std::fill(r.begin(), r.end(), 0.0f);
        std::fill(g.begin(), g.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
        std::fill(w.begin(), w.end(), 0.0f);
    }
};

// Adds pixels [begin, end) of a row; `source` points at the source pixel of
// column `begin`. The products and sums are separate statements: never fused.
void add8(const QRgb* source, int begin, int end, const float* weightOf, Sums& s)
{
    for (int x = begin; x < end; ++x) {
        const QRgb p = source[x - begin];
        const int red = int((p >> 16) & 0xFF), green = int((p >> 8) & 0xFF), blue = int(p & 0xFF);
        const float weight = weightOf[std::max({red, green, blue}) + std::min({red, green, blue})];
        const float pr = float(red * 257) * weight;
        const float pg = float(green * 257) * weight;
        const float pb = float(blue * 257) * weight;
        s.r[size_t(x)] = s.r[size_t(x)] + pr;
        s.g[size_t(x)] = s.g[size_t(x)] + pg;
        s.b[size_t(x)] = s.b[size_t(x)] + pb;
        s.w[size_t(x)] = s.w[size_t(x)] + weight;
    }
}

void add16(const QRgba64* source, int begin, int end, const float* weightOf, Sums& s)
{
    for (int x = begin; x < end; ++x) {
        const QRgba64 p = source[x - begin];
        const int red = p.red(), green = p.green(), blue = p.blue();
        const float weight = weightOf[std::max({red, green, blue}) + std::min({red, green, blue})];
        const float pr = float(red) * weight;
        const float pg = float(green) * weight;
        const float pb = float(blue) * weight;
        s.r[size_t(x)] = s.r[size_t(x)] + pr;
        s.g[size_t(x)] = s.g[size_t(x)] + pg;
        s.b[size_t(x)] = s.b[size_t(x)] + pb;
        s.w[size_t(x)] = s.w[size_t(x)] + weight;
    }
}

// Pixels outside a translated exposure are black: nothing to the colour sums,
// the weight of lightness 0 to the weight.
void addBlack(int begin, int end, float weight, Sums& s)
{
    for (int x = begin; x < end; ++x)
        s.w[size_t(x)] = s.w[size_t(x)] + weight;
}

inline quint16 rounded(float sum, float weight)
{
    const float v = sum / weight + 0.5f;
    return quint16(std::min(65535.0f, std::max(0.0f, v)));
}

void store(const Sums& s, int width, QRgba64* out)
{
    for (int x = 0; x < width; ++x) {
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
            sums.clear();
            for (int k = 0; k < n; ++k) {
                RowSource& source = sources[size_t(k)];
                const float* weightOf = source.deep() ? weight16 : weight8;
                const int sy = y - offset[k].y();
                const int dx = offset[k].x();
                // Columns [left, right) lie inside the exposure.
                const int left = std::clamp(dx, 0, width);
                const int right = std::clamp(width + dx, 0, width);
                if (sy < 0 || sy >= height || left >= right) {
                    addBlack(0, width, weightOf[0], sums);
                    continue;
                }
                addBlack(0, left, weightOf[0], sums);
                const uchar* row = source.row(sy);
                if (source.deep())
                    add16(reinterpret_cast<const QRgba64*>(row) + (left - dx), left, right, weightOf, sums);
                else
                    add8(reinterpret_cast<const QRgb*>(row) + (left - dx), left, right, weightOf, sums);
                addBlack(right, width, weightOf[0], sums);
            }
            store(sums, width, reinterpret_cast<QRgba64*>(out + y * outStride));
        }
    }, minRows);
}
