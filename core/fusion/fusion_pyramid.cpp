#include "core/fusion/fusion_pyramid.h"

#include "core/common/parallel_rows.h"
#include "core/common/pixel_words.h"
#include "core/common/result_memory.h"
#include "core/fusion/fusion_rows.h"
#include "core/fusion/fusion_source.h"
#include "core/fusion/fusion_weights.h"

#include <QtGui/QRgba64>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The vertical halves of an expansion, by the rows' type.
inline void expandEven(const quint16* a, const quint16* b, const quint16* c, int width, float* out)
{
    expandEvenUnitRows(a, b, c, width, out);
}
inline void expandEven(const float* a, const float* b, const float* c, int width, float* out)
{
    expandEvenRows(a, b, c, width, out);
}
inline void expandOdd(const quint16* b, const quint16* c, int width, float* out)
{
    expandOddUnitRows(b, c, width, out);
}
inline void expandOdd(const float* b, const float* c, int width, float* out)
{
    expandOddRows(b, c, width, out);
}

// Levels below this are made band by band; from it up they are held whole.
constexpr int kLocalLevels = 3;
// What the finest levels of one band may hold, when the caller leaves the
// band height open.
constexpr size_t kBandBudgetBytes = size_t(48) << 20;

// A half-open range of rows.
struct Span
{
    int a = 0;
    int b = 0;
};

Span unite(Span x, Span y)
{
    return {std::min(x.a, y.a), std::max(x.b, y.b)};
}

// The rows of a level that reducing rows `s` of the next one reads.
Span reduceNeed(Span s, int height)
{
    return {std::max(0, 2 * s.a - 2), std::min(height, 2 * (s.b - 1) + 3)};
}

// The rows of the next coarser level that expanding rows `s` reads.
Span expandNeed(Span s, int coarseHeight)
{
    const int first = s.a % 2 == 0 ? s.a / 2 - 1 : (s.a - 1) / 2;
    const int last = (s.b - 1) % 2 == 0 ? (s.b - 1) / 2 + 1 : s.b / 2;
    return {std::max(0, first), std::min(coarseHeight, last + 1)};
}

// body(begin, end) over chunks of rows [0, rows), a few per thread, taken by
// the threads as they come free: on a busy machine a thread held back does
// not keep the other waiting with half of the rows.
template <typename Body>
void forRowChunks(int rows, const Body& body, int minRows = 4)
{
    if (rows <= 0)
        return;
    const int chunks = std::max(1, std::min(4 * korvohdr::parallelThreadCount(), rows / std::max(1, minRows)));
    const int chunk = (rows + chunks - 1) / chunks;
    korvohdr::parallelForEach((rows + chunk - 1) / chunk,
                              [&](int i) { body(i * chunk, std::min(rows, (i + 1) * chunk)); });
}

// Rows [first, first + count) of one level: per row, `channels` planes of
// `width` values (floats: red, green, blue and, for the exposures, the
// weight and the other channels below; or level 0's packed colours). The
// buffer is a ring of rows (row y in slot y mod ringRows), so that the rows
// one band hands the next stay where they are.
template <typename T>
struct RowsOf
{
    int width = 0;
    int first = 0;
    int count = 0;
    int channels = 0;
    // Every row is made before it is read: the buffer is neither cleared
    // nor, when it grows, copied beyond the rows a slide keeps.
    std::unique_ptr<T[]> data;
    size_t capacity = 0;
    int ringRows = 1;

    void reset(int w, Span s, int ch)
    {
        width = w;
        first = s.a;
        count = std::max(0, s.b - s.a);
        channels = ch;
        const size_t row = rowValues();
        if (size_t(count) * row > capacity) {
            data.reset(allocate(size_t(count) * row));
            capacity = size_t(count) * row;
        }
        ringRows = std::max<int>(1, int(std::min<size_t>(capacity / std::max<size_t>(1, row), INT_MAX)));
    }
    // Rows `s`, keeping those already held that `s` starts with (in their
    // slots, so that the next band does not make them again). Returns the
    // first row of `s` not held.
    int slide(int w, Span s, int ch)
    {
        const int heldFrom = std::max(s.a, first), heldTo = std::min(s.b, first + count);
        if (w != width || ch != channels || heldFrom != s.a || heldTo <= heldFrom) {
            reset(w, s, ch);
            return s.a;
        }
        const int rows = std::max(0, s.b - s.a);
        if (rows > ringRows) {
            // A larger ring: the held rows move to their new slots.
            const size_t row = rowValues();
            std::unique_ptr<T[]> grown(allocate(size_t(rows) * row));
            for (int y = heldFrom; y < heldTo; ++y)
                std::copy_n(data.get() + size_t(y % ringRows) * row, row, grown.get() + size_t(y % rows) * row);
            data = std::move(grown);
            capacity = size_t(rows) * row;
            ringRows = rows;
        }
        first = s.a;
        count = rows;
        return heldTo;
    }
    void release()
    {
        data.reset();
        capacity = 0;
        count = 0;
        ringRows = 1;
    }
    T* at(int y, int c)
    {
        Q_ASSERT(y >= first && y < first + count && y >= 0);
        return data.get() + (size_t(y % ringRows) * size_t(channels) + size_t(c)) * size_t(width);
    }

    // Every row of the buffer is written (not so level 0's packed colours,
    // which only some exposures need): its pages are made present when it
    // is taken, in one call, not faulted in one at a time by the rows.
    bool populate = false;

private:
    size_t rowValues() const { return size_t(width) * size_t(channels); }
    T* allocate(size_t values) const
    {
        T* memory = new T[values];
        if (populate)
            // (Small blocks lie in pages the allocator has touched.)
            if (values * sizeof(T) >= (size_t(1) << 20))
                prefaultBytes(memory, values * sizeof(T));
        return memory;
    }
};
using Rows = RowsOf<float>;
// Level 0's colours, packed without loss (see packColoursRow).
using ColourRows = RowsOf<quint32>;
// Level 0's normalised weights, in 16 bits (see packUnitRow).
using WeightRows = RowsOf<quint16>;
// Every channel of the exposures' levels from 1 up, in 16 bits (see
// packUnitRow): half the bytes written and read back of floats.
using LevelRows = RowsOf<quint16>;

// The channels of every level: colours, the weight (the Gaussian pyramid of
// the finest normalised weights), the clipped share and, with a guide, the
// share where the guide names another exposure (so that a moving thing's
// broad tones stay out of a guided region too, while a small region does not
// sway the whole picture's tone at the coarsest levels). The finest level is
// held only as its weight in 16 bits and its colours packed as they were read
// (half the bytes of floats, which the blend of a band would otherwise write
// and read back from memory), for the rows a band blends.
constexpr int kWeight = 3;
constexpr int kClip = 4;
constexpr int kGuide = 5;

class BandFusion
{
public:
    BandFusion(const QList<const QImage*>& exposures, const BracketPlacement& placement,
               const FusionGuide& guide, const FusionTuning& tuning, QImage& result)
        : m_n(int(exposures.size())), m_weights(tuning), m_guide(guide), m_result(result)
    {
        for (int k = 0; k < m_n; ++k)
            m_sources.emplace_back(exposures[k], placement, k, result.width());
        int w = result.width(), h = result.height();
        m_w.push_back(w);
        m_h.push_back(h);
        for (;;) {
            const int nw = (w + 1) / 2, nh = (h + 1) / 2;
            if (std::min(w, h) <= 1 || std::min(nw, nh) < std::max(1, tuning.coarsestSide))
                break;
            w = nw;
            h = nh;
            m_w.push_back(w);
            m_h.push_back(h);
        }
        m_top = int(m_w.size()) - 1;
        for (const QImage* exposure : exposures)
            m_colourWords = std::max(m_colourWords, exposure->depth() > 32 ? 2 : 1);
        m_channels = m_guide.exclusive.isNull() ? 5 : 6;
        m_local = std::min(kLocalLevels, m_top);
    }

    // One pass over the bands makes the finest levels of every exposure,
    // blends each of their Laplacian levels (the detail, which does not need
    // the coarse picture) and holds it packed: level 0's in the result's own
    // pixels, the others whole (a sixteenth and a sixty-fourth of the pixels);
    // it also builds level kLocal of every exposure whole. Then the coarse
    // levels are fused, and the fused picture is expanded level by level down
    // to the result, adding each level's detail and clamping to 0..1 as
    // before. The finest level, the costliest, is made once.
    void run(int bandRows, int stripColumns)
    {
        m_strip = stripColumns;
        // Rows of the result per band: the blend holds colours and weight of
        // level 0 and every channel of levels 1 and 2 for them.
        if (bandRows <= 0) {
            const size_t w = size_t(m_w[0]);
            const size_t perRow = sizeof(float)
                * (size_t(m_n) * ((1 + size_t(m_colourWords)) * w + size_t(m_channels) * (w / 4 + w / 16))
                   + 3 * (w + w / 4 + w / 16));
            bandRows = int(std::max<size_t>(32, kBandBudgetBytes / std::max<size_t>(1, perRow)));
            // Level 0 also holds the rows below the band that its levels
            // above reach (a few dozen), for the next band: the budget pays
            // for them too.
            if (m_local > 0 && bandRows < m_h[0]) {
                std::vector<Span> fused, need;
                bandSpans({0, bandRows}, fused, need);
                bandRows = std::max(16, 2 * bandRows - finestReach({0, bandRows}, need).b);
            }
        }
        m_band.resize(size_t(m_local));
        for (auto& level : m_band)
            level.resize(size_t(m_n));
        m_finest.resize(size_t(m_n));
        m_finestColours.resize(size_t(m_n));
        m_coarse.clear();
        m_coarse.resize(size_t(m_top) + 1);
        for (std::vector<LevelRows>& level : m_coarse)
            level.resize(size_t(m_n));
        for (auto* levels : {&m_band, &m_coarse})
            for (std::vector<LevelRows>& level : *levels)
                for (LevelRows& rows : level)
                    rows.populate = true;
        for (WeightRows& rows : m_finest)
            rows.populate = true;

        if (m_local == 0) {
            // A picture too small for a second level: level 0 is the top.
            for (int k = 0; k < m_n; ++k) {
                m_finest[size_t(k)].reset(m_w[0], {0, m_h[0]}, 1);
                m_finestColours[size_t(k)].reset(m_w[0], {0, m_h[0]}, m_colourWords);
            }
            finestRows(nullptr, {}, {0, m_h[0]}, true);
            fuseCoarseLevels();
            writeResult(m_fusedCoarse, {0, m_h[0]});
            return;
        }
        const int s = m_local;
        for (int k = 0; k < m_n; ++k)
            m_coarse[size_t(s)][size_t(k)].reset(m_w[size_t(s)], {0, m_h[size_t(s)]}, m_channels);
        m_coarseMade = 0;
        m_detail.clear();
        m_detail.resize(size_t(s));
        m_detailMade.assign(size_t(s), 0);
        for (int l = 1; l < s; ++l) {
            m_detail[size_t(l)].populate = true;
            m_detail[size_t(l)].reset(m_w[size_t(l)] * (deepResult() ? 2 : 1), {0, m_h[size_t(l)]}, 1);
        }
        for (int y0 = 0; y0 < m_h[0]; y0 += bandRows)
            fuseBandDetail({y0, std::min(m_h[0], y0 + bandRows)});
        Q_ASSERT(m_coarseMade == m_h[size_t(s)]);
        for (auto& level : m_band)
            for (LevelRows& rows : level)
                rows.release();
        for (WeightRows& rows : m_finest)
            rows.release();
        for (ColourRows& rows : m_finestColours)
            rows.release();
        fuseCoarseLevels();
        for (LevelRows& rows : m_coarse[size_t(s)])
            rows.release();
        addCoarsePicture();
        m_detail.clear();
    }

    bool deepResult() const { return m_result.format() == QImage::Format_RGBX64; }

private:
    // What a thread of finestRows works in, kept from call to call.
    struct FinestScratch
    {
        // Three rows of every exposure (the contrast reads the rows around):
        // r, g, b, exposedness (then the weight) and grey; their coverage.
        std::vector<float> planes;
        std::vector<quint8> covered;
        int rowOf[3] = {-1, -1, -1};
        // Five rows reduced along the row, of every exposure and channel, in
        // slots by row index mod 5: what one row of level 1 reads.
        std::vector<float> across;
        std::vector<quint32> words;
        std::vector<float> sums, extra;
        std::vector<float*> weights;
        std::vector<const quint8*> coverage;
    };

    std::unique_ptr<FinestScratch> takeScratch()
    {
        std::lock_guard<std::mutex> guard(m_scratchLock);
        if (m_scratch.empty())
            return std::make_unique<FinestScratch>();
        std::unique_ptr<FinestScratch> s = std::move(m_scratch.back());
        m_scratch.pop_back();
        return s;
    }
    void giveScratch(std::unique_ptr<FinestScratch> s)
    {
        std::lock_guard<std::mutex> guard(m_scratchLock);
        m_scratch.push_back(std::move(s));
    }

    // Level 0 of every exposure, made one row at a time from the exposures:
    // the weights, normalised over the exposures, and every channel reduced
    // along the row (the horizontal half of the reduce, while the row is in
    // the cache), then down the rows into rows `level1` of `to` (level 1;
    // none when `to` is null); with `kept`, colours and weight of the rows
    // `keep` also into m_finestColours and m_finest. The rows are made in
    // strips of columns narrow enough for the rows they hold to stay in the
    // cache; the threads take whole strips, so that only the few columns where
    // two strips meet are made twice (runs of rows, of which a thread would
    // make the rows the next one's reduce reaches, are taken only when the
    // picture has too few strips).
    void finestRows(std::vector<LevelRows>* to, Span level1, Span keep, bool kept)
    {
        const int count = to ? level1.b - level1.a : keep.b - keep.a;
        if (count <= 0)
            return;
        const size_t perColumn = size_t(m_n) * (3 * (5 * sizeof(float) + 1) + 5 * size_t(m_channels) * sizeof(float) / 2);
        const int w = m_w[0];
        // Strips in columns of level 1 (with a level 1) or of level 0.
        const int unit = to ? m_w[1] : w;
        const int threads = korvohdr::parallelThreadCount();
        int step;
        if (m_strip > 0) {
            step = std::max(4, m_strip & ~1) / (to ? 2 : 1);
        } else {
            const int widest = std::max(64, int((size_t(512) << 10) / perColumn) & ~15) / (to ? 2 : 1);
            // As many strips of equal width as a multiple of the threads.
            int strips = (unit + widest - 1) / widest;
            strips = (strips + threads - 1) / threads * threads;
            step = std::max(8, ((unit + strips - 1) / strips + 7) & ~7);
        }
        const int strips = (unit + step - 1) / step;
        const int parts = strips >= threads ? 1 : std::max(1, std::min(threads, count / 4));
        const int chunk = (count + parts - 1) / parts;
        korvohdr::parallelForEach(strips * parts, [&](int task) {
            const int begin = std::min(count, (task / strips) * chunk);
            const int end = std::min(count, begin + chunk);
            if (begin >= end)
                return;
            std::unique_ptr<FinestScratch> scratch = takeScratch();
            Span rows, own;
            if (to == nullptr) {
                rows = own = {keep.a + begin, keep.a + end};
            } else {
                rows = reduceNeed({level1.a + begin, level1.a + end}, m_h[0]);
                own = {begin == 0 ? keep.a : 2 * (level1.a + begin),
                       end == count ? keep.b : 2 * (level1.a + end)};
                own = {std::max(own.a, keep.a), std::min(own.b, keep.b)};
                if (own.a < own.b)
                    rows = unite(rows, own);
            }
            const int first = (task % strips) * step;
            const Span across{first, std::min(unit, first + step)};
            if (to == nullptr) {
                finestRun(*scratch, rows, across, across, Span(), nullptr, Span(), own, kept);
            } else {
                const int w1 = m_w[1];
                const Span columns{std::max(0, 2 * across.a - 2), std::min(w, 2 * across.b + 1)};
                const Span keptColumns{across.a == 0 ? 0 : 2 * across.a, across.b == w1 ? w : 2 * across.b};
                finestRun(*scratch, rows, columns, keptColumns, across, to,
                          {level1.a + begin, level1.a + end}, own, kept);
            }
            giveScratch(std::move(scratch));
        });
    }

    // Rows `rows` and columns `columns` of level 0 for finestRows: columns
    // `across` of level 1's rows `level1`, and columns `keptColumns` of level
    // 0's rows `own` kept (with `kept`).
    void finestRun(FinestScratch& s, Span rows, Span columns, Span keptColumns, Span across,
                   std::vector<LevelRows>* to, Span level1, Span own, bool kept)
    {
        constexpr int kPlanes = 5;
        const int w = m_w[0], h = m_h[0];
        // The greys reach one column further on each side, for the contrast.
        const Span read{std::max(0, columns.a - 1), std::min(w, columns.b + 1)};
        const int rw = read.b - read.a, cw = columns.b - columns.a, aw = across.b - across.a;
        const int inner = columns.a - read.a;
        const size_t plane = size_t(rw);
        s.planes.resize(3 * size_t(m_n) * kPlanes * plane);
        s.covered.resize(3 * size_t(m_n) * plane);
        s.rowOf[0] = s.rowOf[1] = s.rowOf[2] = -1;
        s.across.resize(5 * size_t(m_n) * size_t(m_channels) * size_t(aw));
        s.sums.resize(plane);
        s.extra.resize(plane);
        s.weights.resize(size_t(m_n));
        s.coverage.resize(size_t(m_n));
        float** weights = s.weights.data();
        const quint8** coverage = s.coverage.data();
        const ExposednessTables exposedness = m_weights.exposedness();
        auto at = [&](int slot, int k, int p) {
            return s.planes.data() + ((size_t(slot) * size_t(m_n) + size_t(k)) * kPlanes + size_t(p)) * plane;
        };
        auto coveredAt = [&](int slot, int k) {
            return s.covered.data() + (size_t(slot) * size_t(m_n) + size_t(k)) * plane;
        };
        auto acrossAt = [&](int y, int k, int c) {
            return s.across.data()
                + ((size_t(y % 5) * size_t(m_n) + size_t(k)) * size_t(m_channels) + size_t(c)) * size_t(aw);
        };
        // The slot holding row r, read into one not holding a row of `keep3`.
        auto ensure = [&](int r, const int (&keep3)[3]) {
            for (int i = 0; i < 3; ++i)
                if (s.rowOf[i] == r)
                    return i;
            int i = 0;
            while (s.rowOf[i] == keep3[0] || s.rowOf[i] == keep3[1] || s.rowOf[i] == keep3[2])
                ++i;
            for (int k = 0; k < m_n; ++k) {
                m_sources[size_t(k)].readRow(r, read.a, rw, exposedness, at(i, k, 0), at(i, k, 1),
                                             at(i, k, 2), at(i, k, 3), coveredAt(i, k), s.words);
                greyRow(at(i, k, 0), at(i, k, 1), at(i, k, 2), rw, at(i, k, 4));
            }
            s.rowOf[i] = r;
            return i;
        };
        int j = level1.a;
        for (int y = rows.a; y < rows.b; ++y) {
            const int up = std::max(0, y - 1), down = std::min(h - 1, y + 1);
            const int needed[3] = {up, y, down};
            const int su = ensure(up, needed), sm = ensure(y, needed), sd = ensure(down, needed);
            for (int k = 0; k < m_n; ++k) {
                m_weights.finestRow(at(su, k, 4) + inner, at(sm, k, 4) + inner, at(sd, k, 4) + inner,
                                    at(sm, k, 0) + inner, at(sm, k, 1) + inner, at(sm, k, 2) + inner,
                                    cw, columns.a > 0, columns.b < w, at(sm, k, 3) + inner);
                weights[k] = at(sm, k, 3) + inner;
                coverage[k] = coveredAt(sm, k) + inner;
            }
            // Row y's exposedness plane now holds its weight; later rows read
            // only its grey.
            normaliseFinest(weights, coverage, y, columns, s.sums.data());
            const bool keepRow = kept && y >= own.a && y < own.b;
            for (int k = 0; k < m_n; ++k) {
                if (keepRow) {
                    const int from = keptColumns.a - read.a, count = keptColumns.b - keptColumns.a;
                    packUnitRow(at(sm, k, kWeight) + from, count, m_finest[size_t(k)].at(y, 0) + keptColumns.a);
                    ColourRows& colours = m_finestColours[size_t(k)];
                    // The blend reads the exposure's own row where it can.
                    if (m_sources[size_t(k)].directWords(y) == nullptr)
                        packColoursRow(at(sm, k, 0) + from, at(sm, k, 1) + from, at(sm, k, 2) + from, count,
                                       colours.at(y, 0) + keptColumns.a,
                                       m_colourWords > 1 ? colours.at(y, 1) + keptColumns.a : nullptr);
                }
                if (to == nullptr)
                    continue;
                for (int c = 0; c <= kWeight; ++c)
                    reduceColumns(at(sm, k, c) + inner, columns.a, w, 1.0f, across.a, aw, acrossAt(y, k, c));
                clippedRow(at(sm, k, 0) + inner, at(sm, k, 1) + inner, at(sm, k, 2) + inner, cw,
                           m_weights.clipLow(), m_weights.clipHigh(), s.extra.data());
                reduceColumns(s.extra.data(), columns.a, w, 1.0f, across.a, aw, acrossAt(y, k, kClip));
                if (m_channels > kGuide) {
                    const uchar* named = m_guide.exclusive.constScanLine(y) + columns.a;
                    for (int x = 0; x < cw; ++x)
                        s.extra[size_t(x)] = named[x] < m_n && named[x] != k ? 1.0f : 0.0f;
                    reduceColumns(s.extra.data(), columns.a, w, 1.0f, across.a, aw, acrossAt(y, k, kGuide));
                }
            }
            // The rows of level 1 whose five rows of level 0 are all made.
            for (; to != nullptr && j < level1.b && std::min(h - 1, 2 * j + 2) == y; ++j) {
                int ys[5];
                for (int i = 0; i < 5; ++i)
                    ys[i] = std::min(std::max(2 * j - 2 + i, 0), h - 1);
                for (int k = 0; k < m_n; ++k)
                    for (int c = 0; c < m_channels; ++c)
                        sumFiveRowsToUnits(acrossAt(ys[0], k, c), acrossAt(ys[1], k, c), acrossAt(ys[2], k, c),
                                           acrossAt(ys[3], k, c), acrossAt(ys[4], k, c), aw, 1.0f / 256.0f,
                                           (*to)[size_t(k)].at(j, c) + across.a);
                // The next row's stores wait on their lines (written a band
                // ago, out of the cache): fetched while two rows of level 0
                // are made.
                if (j + 1 < level1.b)
                    for (int k = 0; k < m_n; ++k)
                        for (int c = 0; c < m_channels; ++c) {
                            const char* line = reinterpret_cast<const char*>((*to)[size_t(k)].at(j + 1, c) + across.a);
                            for (size_t o = 0; o < size_t(aw) * sizeof(quint16); o += 64)
                                __builtin_prefetch(line + o, 1, 3);
                        }
            }
        }
    }

    // Normalises the weights of row y over the exposures; where none has
    // any, every covering exposure counts alike. Then the guide.
    void normaliseFinest(float* const* weights, const quint8* const* covered, int y, Span columns,
                         float* sums)
    {
        const int w = columns.b - columns.a;
        if (!normaliseWeightRows(weights, m_n, w, sums)) {
            for (int x = 0; x < w; ++x) {
                if (sums[x] > 1e-30f)
                    continue;
                // Nothing to prefer: every covering exposure counts alike.
                int count = 0;
                for (int k = 0; k < m_n; ++k)
                    count += covered[size_t(k)][x] ? 1 : 0;
                for (int k = 0; k < m_n; ++k) {
                    const bool counts = count == 0 || covered[size_t(k)][x];
                    weights[size_t(k)][x] = counts ? 1.0f / float(count == 0 ? m_n : count) : 0.0f;
                }
            }
        }
        if (m_guide.exclusive.isNull())
            return;
        const uchar* exclusive = m_guide.exclusive.constScanLine(y) + columns.a;
        for (int x = 0; x < w; ++x) {
            if (exclusive[x] == 255 || exclusive[x] >= m_n)
                continue;
            for (int k = 0; k < m_n; ++k)
                weights[size_t(k)][x] = k == exclusive[x] ? 1.0f : 0.0f;
        }
    }

    // Rows `rows` of level l+1 of every exposure from level l.
    void reduce(int l, std::vector<LevelRows>& from, std::vector<LevelRows>& to, Span rows)
    {
        const int wf = m_w[size_t(l)], hf = m_h[size_t(l)], wc = m_w[size_t(l) + 1];
        forRowChunks(rows.b - rows.a, [&](int begin, int end) {
            std::vector<float> sums(static_cast<size_t>(wf));
            std::vector<float> reduced(static_cast<size_t>(wc));
            for (int j = rows.a + begin; j < rows.a + end; ++j) {
                int ys[5];
                for (int i = 0; i < 5; ++i)
                    ys[i] = std::min(std::max(2 * j - 2 + i, 0), hf - 1);
                for (int k = 0; k < m_n; ++k) {
                    LevelRows& f = from[size_t(k)];
                    for (int c = 0; c < m_channels; ++c) {
                        sumFiveUnitRows(f.at(ys[0], c), f.at(ys[1], c), f.at(ys[2], c), f.at(ys[3], c),
                                        f.at(ys[4], c), wf, sums.data());
                        reduceColumns(sums.data(), 0, wf, 1.0f / 256.0f, 0, wc, reduced.data());
                        packUnitRow(reduced.data(), wc, to[size_t(k)].at(j, c));
                    }
                }
            }
        }, 4);
    }

    // Row y of level l from channel c of the coarser `coarse` (level l+1).
    // (The exposures' levels are held in 16 bits, the fused ones in floats.)
    template <typename CoarseRows>
    void expand(int l, CoarseRows& coarse, int c, int y, float* scratch, float* out)
    {
        const int hc = m_h[size_t(l) + 1], wc = m_w[size_t(l) + 1];
        const int i = y / 2;
        if (y % 2 == 0)
            expandEven(coarse.at(std::max(0, i - 1), c), coarse.at(i, c), coarse.at(std::min(hc - 1, i + 1), c),
                       wc, scratch);
        else
            expandOdd(coarse.at(i, c), coarse.at(std::min(hc - 1, i + 1), c), wc, scratch);
        expandColumns(scratch, wc, m_w[size_t(l)], out);
    }

    // Rows `rows` of the fused level l: its blended detail plus the expanded
    // fused level above, clamped to 0..1 so that no overshoot builds up.
    // `coarse` (the exposures at level l+1) and `fusedAbove` are null at the top.
    // At level 0, `fine` is null: m_finest holds the weights and
    // m_finestColours the colours.
    // With `out` null, only the blended detail (the level of the fused
    // Laplacian pyramid), packed straight into its rows (detailRow), while
    // the row is in the cache: `fusedAbove` is not read.
    void blend(int l, std::vector<LevelRows>* fine, std::vector<LevelRows>* coarse, Rows* fusedAbove,
               Rows* out, Span rows)
    {
        const bool detail = out == nullptr;
        const bool deep = deepResult();
        const int w = m_w[size_t(l)];
        const bool reweigh = l > 0 && (m_weights.usesClipping() || m_channels > kGuide);
        forRowChunks(rows.b - rows.a, [&](int begin, int end) {
            std::vector<float> weights(l == 0 ? 0 : size_t(m_n) * size_t(w));
            const size_t coarseWidth = size_t(m_w[std::min<size_t>(size_t(l) + 1, m_w.size() - 1)]);
            // The detail's three channels are packed together.
            std::vector<float> acc((detail ? 3 : 1) * static_cast<size_t>(w));
            std::vector<float> low(static_cast<size_t>(w));
            std::vector<float> scratch(coarseWidth);
            std::vector<float> zero(coarse ? 0 : size_t(w), 0.0f);
            std::vector<const float*> weightRows(static_cast<size_t>(m_n));
            // Level 0's weights, unpacked a row at a time.
            const bool packedFinest = l == 0 && detail && coarse != nullptr;
            std::vector<float> finestWeights(l == 0 && !packedFinest ? size_t(m_n) * size_t(w) : 0);
            // Level 0's colours, unpacked a row at a time; a coarser level's
            // a channel at a time.
            std::vector<float> colours(packedFinest ? 0 : (l == 0 ? 3 * size_t(m_n) : 2) * size_t(w));
            auto value = [&](int k, int c) -> const float* {
                return colours.data() + (3 * size_t(k) + size_t(c)) * size_t(w);
            };
            // Level 0's detail: each exposure's colours and weight read
            // from their packed rows as they are weighed, not unpacked into
            // rows written and read back first (the same sums, in the same
            // order).
            std::vector<float> lows(packedFinest ? 3 * size_t(w) : 0);
            // The result's rows are first written here: their pages made
            // present in one call, not faulted in one at a time.
            if (packedFinest)
                prefaultRows(m_result, rows.a + begin, rows.a + end);
            for (int y = rows.a + begin; !lows.empty() && y < rows.a + end; ++y) {
                float* r = acc.data();
                std::fill(r, r + 3 * size_t(w), 0.0f);
                float* lr = lows.data();
                const bool next = y + 1 < rows.a + end;
                for (int k = 0; k < m_n; ++k) {
                    for (int c = 0; c < 3; ++c)
                        expand(0, (*coarse)[size_t(k)], c, y, scratch.data(), lr + size_t(c) * size_t(w));
                    const quint32* words = m_sources[size_t(k)].directWords(y);
                    const quint32* blues = nullptr;
                    const quint32* ahead = nullptr;
                    if (words != nullptr) {
                        ahead = next ? m_sources[size_t(k)].directWords(y + 1) : nullptr;
                    } else {
                        ColourRows& packed = m_finestColours[size_t(k)];
                        words = packed.at(y, 0);
                        blues = m_colourWords > 1 ? packed.at(y, 1) : nullptr;
                    }
                    addWeightedColoursDetail(words, blues, m_finest[size_t(k)].at(y, 0), lr, lr + w,
                                             lr + 2 * size_t(w), w, r, r + w, r + 2 * size_t(w), ahead,
                                             next && ahead ? m_finest[size_t(k)].at(y + 1, 0) : nullptr);
                }
                uchar* line = detailRow(0, y);
                if (deep)
                    packDeepDetailRow(r, r + w, r + 2 * size_t(w), w, reinterpret_cast<quint64*>(line));
                else
                    packDetailRow(r, r + w, r + 2 * size_t(w), w, reinterpret_cast<quint32*>(line));
            }
            for (int y = rows.a + begin; lows.empty() && y < rows.a + end; ++y) {
                // Level 0's weights are normalised already.
                for (int k = 0; k < m_n; ++k) {
                    float* row = (l == 0 ? finestWeights.data() : weights.data()) + size_t(k) * size_t(w);
                    if (l == 0)
                        unpackUnitRow(m_finest[size_t(k)].at(y, 0), w, row);
                    weightRows[size_t(k)] = row;
                }
                if (l > 0)
                    levelWeights(l, *fine, y, reweigh, weights.data(), acc.data(), colours.data());
                for (int k = 0; l == 0 && k < m_n; ++k) {
                    ColourRows& packed = m_finestColours[size_t(k)];
                    float* r = colours.data() + 3 * size_t(k) * size_t(w);
                    if (const quint32* words = m_sources[size_t(k)].directWords(y))
                        unpackColoursRow(words, nullptr, w, r, r + w, r + 2 * size_t(w),
                                         y + 1 < rows.a + end ? m_sources[size_t(k)].directWords(y + 1) : nullptr,
                                         y + 1 < rows.a + end ? m_finest[size_t(k)].at(y + 1, 0) : nullptr);
                    else
                        unpackColoursRow(packed.at(y, 0), m_colourWords > 1 ? packed.at(y, 1) : nullptr, w, r,
                                         r + w, r + 2 * size_t(w));
                }
                for (int c = 0; c < 3; ++c) {
                    float* sum = acc.data() + (detail ? size_t(c) * size_t(w) : 0);
                    std::fill(sum, sum + w, 0.0f);
                    for (int k = 0; k < m_n; ++k) {
                        const float* lowRow = nullptr;
                        if (coarse != nullptr) {
                            expand(l, (*coarse)[size_t(k)], c, y, scratch.data(), low.data());
                            lowRow = low.data();
                        }
                        if (l == 0)
                            addWeightedDetail(weightRows[size_t(k)], value(k, c), lowRow, w, sum);
                        else
                            addWeightedUnitDetail(weightRows[size_t(k)], (*fine)[size_t(k)].at(y, c), lowRow, w,
                                                  sum);
                    }
                    if (detail) {
                        continue;
                    } else if (fusedAbove != nullptr) {
                        expand(l, *fusedAbove, c, y, scratch.data(), low.data());
                        addClamped(low.data(), sum, w, out->at(y, c));
                    } else {
                        addClamped(zero.data(), sum, w, out->at(y, c));
                    }
                }
                if (!detail)
                    continue;
                const float* r = acc.data();
                uchar* line = detailRow(l, y);
                if (deep)
                    packDeepDetailRow(r, r + w, r + 2 * size_t(w), w, reinterpret_cast<quint64*>(line));
                else
                    packDetailRow(r, r + w, r + 2 * size_t(w), w, reinterpret_cast<quint32*>(line));
            }
        }, 4);
    }

    // The weights of row y of level l: the Gaussian pyramid of the finest
    // normalised weights, times (above level 0) each exposure's own
    // well-exposedness there, normalised again.
    // `scratch`: room for two rows.
    void levelWeights(int l, std::vector<LevelRows>& fine, int y, bool reweigh, float* out, float* sums,
                      float* scratch)
    {
        const int w = m_w[size_t(l)];
        float* weight = scratch;
        float* share = scratch + w;
        for (int k = 0; k < m_n; ++k) {
            LevelRows& g = fine[size_t(k)];
            float* dst = out + size_t(k) * size_t(w);
            if (!reweigh) {
                unpackUnitRow(g.at(y, kWeight), w, dst);
                continue;
            }
            unpackUnitRow(g.at(y, kWeight), w, weight);
            unpackUnitRow(g.at(y, kClip), w, share);
            unclippedRow(weight, share, m_weights.unclippedTable(), w, dst);
            if (m_channels <= kGuide)
                continue;
            // Out where the guide names another exposure over half the reach.
            unpackUnitRow(g.at(y, kGuide), w, share);
            const float* excluded = share;
            for (int x = 0; x < w; ++x)
                dst[x] = dst[x] * std::max(0.0f, 1.0f - 2.0f * excluded[x]);
        }
        if (l == 0)
            return;
        std::vector<float*> rows(static_cast<size_t>(m_n));
        for (int k = 0; k < m_n; ++k)
            rows[size_t(k)] = out + size_t(k) * size_t(w);
        normaliseOrEvenRows(rows.data(), m_n, w, sums);
    }

    // The fused picture from level kLocal up, whole.
    void fuseCoarseLevels()
    {
        const int s = m_local;
        for (int l = s; l < m_top; ++l) {
            for (int k = 0; k < m_n; ++k)
                m_coarse[size_t(l) + 1][size_t(k)].reset(m_w[size_t(l) + 1], {0, m_h[size_t(l) + 1]}, m_channels);
            reduce(l, m_coarse[size_t(l)], m_coarse[size_t(l) + 1], {0, m_h[size_t(l) + 1]});
        }
        Rows above;
        for (int l = m_top; l >= s; --l) {
            Rows fused;
            fused.populate = true;
            fused.reset(m_w[size_t(l)], {0, m_h[size_t(l)]}, 3);
            const bool top = l == m_top;
            // Level 0 is the top only when the picture has no second level.
            blend(l, l == 0 ? nullptr : &m_coarse[size_t(l)], top ? nullptr : &m_coarse[size_t(l) + 1],
                  top ? nullptr : &above, &fused, {0, m_h[size_t(l)]});
            above = std::move(fused);
            if (!top)
                for (auto& rows : m_coarse[size_t(l) + 1])
                    rows.release();
        }
        m_fusedCoarse = std::move(above);
    }

    // The rows of level 0 that band `out` makes: its own, and those below
    // it that its rows of level 1 reach, which the next band takes over.
    Span finestReach(Span out, const std::vector<Span>& need) const
    {
        if (m_local < 1)
            return out;
        return {out.a, std::max(out.b, reduceNeed(need[1], m_h[0]).b)};
    }

    // The rows of every level that result rows `out` read: fused[l] of the
    // blended detail at level l (l < kLocal), need[l] of the exposures' level
    // l (up to kLocal, whose rows the detail's Laplacian reads; the last band
    // makes the rest of them).
    void bandSpans(Span out, std::vector<Span>& fused, std::vector<Span>& need) const
    {
        const int s = m_local;
        fused.assign(size_t(s) + 1, Span());
        fused[0] = out;
        for (int l = 0; l < s; ++l)
            fused[size_t(l) + 1] = expandNeed(fused[size_t(l)], m_h[size_t(l) + 1]);
        need.assign(size_t(s) + 1, Span());
        need[size_t(s)] = fused[size_t(s)];
        if (out.b == m_h[0])
            need[size_t(s)].b = m_h[size_t(s)];
        for (int l = s - 1; l >= 0; --l)
            need[size_t(l)] = unite(fused[size_t(l)], reduceNeed(need[size_t(l) + 1], m_h[size_t(l)]));
    }

    // The blended detail of result rows `out`, from the local levels of the
    // band, packed into the result's pixels; the rows of level kLocal it
    // reaches into m_coarse. Consecutive bands overlap at every level; the
    // rows the previous band made are carried over, not made again.
    void fuseBandDetail(Span out)
    {
        const int s = m_local;
        std::vector<Span> fused, need;
        bandSpans(out, fused, need);

        // Level 0 keeps its colours and weights only for the rows it blends
        // and those the next band blends from its reach.
        const Span reach = finestReach(out, need);
        int made = reach.a;
        for (int k = 0; k < m_n; ++k) {
            made = m_finest[size_t(k)].slide(m_w[0], reach, 1);
            m_finestColours[size_t(k)].slide(m_w[0], reach, m_colourWords);
        }
        const Span finest{made, reach.b};
        // Level 1, in the band or (when it is level kLocal) whole.
        Q_ASSERT(need[size_t(s)].a <= m_coarseMade);
        int made1 = m_coarseMade;
        std::vector<LevelRows>* first = &m_coarse[1];
        if (s > 1) {
            first = &m_band[1];
            for (int k = 0; k < m_n; ++k)
                made1 = m_band[1][size_t(k)].slide(m_w[1], need[1], m_channels);
        }
        if (made1 < need[1].b)
            finestRows(first, {made1, need[1].b}, finest, true);
        else if (finest.a < finest.b)
            finestRows(nullptr, {}, finest, true);
        for (int l = 1; l < s; ++l) {
            const Span to = need[size_t(l) + 1];
            if (l + 1 == s) {
                reduce(l, m_band[size_t(l)], m_coarse[size_t(s)], {m_coarseMade, to.b});
                continue;
            }
            int from = to.a;
            for (int k = 0; k < m_n; ++k)
                from = m_band[size_t(l) + 1][size_t(k)].slide(m_w[size_t(l) + 1], to, m_channels);
            reduce(l, m_band[size_t(l)], m_band[size_t(l) + 1], {from, to.b});
        }
        m_coarseMade = std::max(m_coarseMade, need[size_t(s)].b);
        // Each level's detail once: the rows of it the band reaches that no
        // band made before.
        for (int l = s - 1; l >= 0; --l) {
            std::vector<LevelRows>* fine = l == 0 ? nullptr : &m_band[size_t(l)];
            std::vector<LevelRows>& coarse = l + 1 == s ? m_coarse[size_t(s)] : m_band[size_t(l) + 1];
            const Span rows{l == 0 ? out.a : std::max(m_detailMade[size_t(l)], fused[size_t(l)].a),
                            l == 0 ? out.b : fused[size_t(l)].b};
            if (rows.b <= rows.a)
                continue;
            Q_ASSERT(l == 0 || rows.a == m_detailMade[size_t(l)]);
            blend(l, fine, &coarse, nullptr, nullptr, rows);
            m_detailMade[size_t(l)] = rows.b;
        }
    }

    // The packed words of row y of level l's detail: the result's pixels at
    // level 0.
    uchar* detailRow(int l, int y)
    {
        return l == 0 ? m_result.scanLine(y) : reinterpret_cast<uchar*>(m_detail[size_t(l)].at(y, 0));
    }

    // The fused level kLocal expanded down to level 0, adding each level's
    // detail and clamping to 0..1 at each: the result. Each chunk of rows
    // makes the rows of the levels between that it reaches.
    void addCoarsePicture()
    {
        const int s = m_local, w = m_w[0];
        const bool deep = deepResult();
        forRowChunks(m_h[0], [&](int begin, int end) {
            std::vector<Span> spans(size_t(s) + 1);
            spans[0] = {begin, end};
            for (int l = 0; l < s; ++l)
                spans[size_t(l) + 1] = expandNeed(spans[size_t(l)], m_h[size_t(l) + 1]);
            std::vector<Rows> levels(static_cast<size_t>(s));
            std::vector<float> scratch(static_cast<size_t>(m_w[1]));
            std::vector<float> low(static_cast<size_t>(m_w[1]));
            std::vector<float> levelDetail(3 * static_cast<size_t>(m_w[1]));
            for (int l = s - 1; l >= 1; --l) {
                Rows& from = l + 1 == s ? m_fusedCoarse : levels[size_t(l) + 1];
                Rows& to = levels[size_t(l)];
                const int wl = m_w[size_t(l)];
                to.populate = true;
                to.reset(wl, spans[size_t(l)], 3);
                for (int y = spans[size_t(l)].a; y < spans[size_t(l)].b; ++y) {
                    const uchar* packed = detailRow(l, y);
                    float* d = levelDetail.data();
                    if (deep)
                        unpackDeepDetailRow(reinterpret_cast<const quint64*>(packed), wl, d, d + wl, d + 2 * wl);
                    else
                        unpackDetailRow(reinterpret_cast<const quint32*>(packed), wl, d, d + wl, d + 2 * wl);
                    for (int c = 0; c < 3; ++c) {
                        expand(l, from, c, y, scratch.data(), low.data());
                        addClamped(low.data(), d + size_t(c) * size_t(wl), wl, to.at(y, c));
                    }
                }
            }
            Rows& above = s == 1 ? m_fusedCoarse : levels[1];
            std::vector<float> rgb(3 * size_t(w));
            // The detail is read from a copy of the row it is written over.
            std::vector<quint64> detail(deep ? size_t(w) : (size_t(w) + 1) / 2);
            for (int y = begin; y < end; ++y) {
                for (int c = 0; c < 3; ++c)
                    expand(0, above, c, y, scratch.data(), rgb.data() + size_t(c) * size_t(w));
                uchar* line = m_result.scanLine(y);
                std::memcpy(detail.data(), line, size_t(w) * (deep ? 8 : 4));
                if (deep)
                    addDeepDetailToPixels(rgb.data(), rgb.data() + w, rgb.data() + 2 * size_t(w), detail.data(),
                                          w, reinterpret_cast<quint64*>(line));
                else
                    addDetailToWords(rgb.data(), rgb.data() + w, rgb.data() + 2 * size_t(w),
                                     reinterpret_cast<const quint32*>(detail.data()), w,
                                     reinterpret_cast<quint32*>(line));
            }
        }, 16);
    }

    void writeResult(Rows& fused, Span rows)
    {
        const int w = m_w[0];
        const bool deep = m_result.format() == QImage::Format_RGBX64;
        forRowChunks(rows.b - rows.a, [&](int begin, int end) {
            for (int y = rows.a + begin; y < rows.a + end; ++y) {
                const float* r = fused.at(y, 0);
                const float* g = fused.at(y, 1);
                const float* b = fused.at(y, 2);
                uchar* line = m_result.scanLine(y);
                if (deep) {
                    quint16* out = reinterpret_cast<quint16*>(line);
                    for (int x = 0; x < w; ++x) {
                        out[4 * x] = quint16(r[x] * 65535.0f + 0.5f);
                        out[4 * x + 1] = quint16(g[x] * 65535.0f + 0.5f);
                        out[4 * x + 2] = quint16(b[x] * 65535.0f + 0.5f);
                        out[4 * x + 3] = 0xffff;
                    }
                } else {
                    rowToWords(r, g, b, w, reinterpret_cast<quint32*>(line));
                }
            }
        });
    }

    const int m_n;
    FusionWeights m_weights;
    const FusionGuide& m_guide;
    QImage& m_result;
    std::vector<FusionSource> m_sources;
    std::vector<int> m_w, m_h;
    int m_top = 0;
    int m_local = 0;
    int m_strip = 0;    // columns of level 0 per strip of finestRows; 0: from the cache
    int m_channels = 5; // of every level

    std::vector<WeightRows> m_finest;                 // level 0's weights in the band
    std::vector<ColourRows> m_finestColours;          // and its colours
    int m_colourWords = 1;                            // per pixel of m_finestColours
    std::mutex m_scratchLock;
    std::vector<std::unique_ptr<FinestScratch>> m_scratch;
    std::vector<std::vector<LevelRows>> m_band;       // levels 1 .. kLocal-1 of the band
    std::vector<std::vector<LevelRows>> m_coarse;     // levels kLocal .. top, whole
    int m_coarseMade = 0;                             // rows of level kLocal made so far
    std::vector<RowsOf<quint32>> m_detail;            // levels 1 .. kLocal-1's blended detail, packed, whole
    std::vector<int> m_detailMade;                    // rows of each level's detail made so far
    Rows m_fusedCoarse;                               // the fused level kLocal, whole
};

// The exposure in a form FusionSource reads: 32-bit words or 16-bit RGBA.
QImage readableExposure(const QImage& image)
{
    if (isWordOrRgba64Format(image.format()))
        return image;
    const bool deep = image.depth() > 32 || image.format() == QImage::Format_Grayscale16;
    QImage converted = image.convertToFormat(deep ? QImage::Format_RGBA64 : pixelWordFormat(image));
    if (converted.isNull())
        throw std::bad_alloc();
    return converted;
}

} // namespace

void fuseExposuresInBands(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                          const FusionGuide& guide, const FusionTuning& tuning, int bandRows,
                          QImage& result, int stripColumns)
{
    QList<QImage> readable;
    QList<const QImage*> seen;
    for (const QImage* exposure : exposures)
        readable.append(readableExposure(*exposure));
    for (const QImage& exposure : readable)
        seen.append(&exposure);
    BracketPlacement complete = placement;
    if (complete.offsets.size() < exposures.size())
        complete.offsets.resize(exposures.size());
    FusionGuide usable = guide;
    if (!usable.exclusive.isNull() && (usable.exclusive.size() != result.size()
                                       || usable.exclusive.format() != QImage::Format_Grayscale8))
        usable.exclusive = usable.exclusive.convertToFormat(QImage::Format_Grayscale8);
    if (usable.exclusive.size() != result.size())
        usable.exclusive = QImage();
    BandFusion fusion(seen, complete, usable, tuning, result);
    fusion.run(bandRows, stripColumns);
}
