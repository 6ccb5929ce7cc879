#include "core/deghost/region_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

inline int channelOf(QRgb word, int c)
{
    return c == 0 ? qRed(word) : c == 1 ? qGreen(word) : qBlue(word);
}

inline bool bounds(int value)
{
    return value < kDeghostDarkFloor || value > kDeghostClipCeiling;
}

// A reading the clip rule below takes as lost: at the clip itself, not
// merely near it. Readings just above the ceiling, as a lit wall's noise
// gives them, switched the rule on and off from pixel to pixel, each
// exposure kept in one pixel and predicted in the next: orange blotches
// over a lit window that a still hand-held bracket's region covered.
constexpr int kLostAbove = 250;

// Readings below this are known too coarsely to predict a brighter
// exposure's, and two readings predicted into one exposure that differ by at
// most kSeenAlike show the same thing.
constexpr int kPoorlyReadBelow = 2 * kDeghostDarkFloor;
constexpr int kSeenAlike = 32;
// How many levels a reading below kPoorlyReadBelow is known to (the steps of
// the camera's coding and its noise near black).
constexpr int kDarkKnownTo = 4;

// A channel read below kPoorlyReadBelow beside a bright one (above
// kCoredBeside) is cored: moved towards its mean over kCoreReach pixels to
// either side along the row by at most kCoreBy levels (setBrighterReadsDark
// off only).
constexpr int kCoredBeside = 128;
constexpr int kCoreReach = 3;
constexpr int kCoreBy = 8;

// Where the lean of a bracket mended to be fused again starts
// (setShoulderLeans): 224 left half the glint's specks, 176 raised a pasted
// stone wall's ghost over plaster.
constexpr int kLeanFromInMending = 200;
// Where the mean's lean starts. Leaning only from the ceiling up, the
// sunset's water, which the shown exposure reads at 210-240 in red while
// the brighter ones clip, was predicted for them from the scene's curves
// (the third's blue 111 where it reads 150-155 in and around the region)
// and stepped by some four levels against the merge at the region's edge.
// From 210, the third exposure, which reads the water (255, 254, 155) and
// agrees with the shown one in some cells, was kept in one cell and
// predicted some fifteen levels less blue in the next, where the shown one
// read red 212-220 and the lean a quarter or less: two levels of blue
// inside the region's edge that the ring, read through the keeping cell's
// plan, did not see. From 200, as the mending leans, the water steps by
// less than two levels everywhere (195 and 205 each stepped by more than
// two, 190 and 202 by two: a narrow window, not a trend), and 215 brought
// the step back.
constexpr int kLeanFromInMean = 200;

// How much more saturated than an exposure's own reading a colour predicted
// into it from a channel read near black may come out (setBrighterReadsDark).
constexpr float kPaleByAtMost = 0.15f;

// std::lround for the levels the fill works in (far below 2^29 either way):
// a double holds such a float plus one half exactly. Inline, where lroundf is
// a call per predicted channel.
inline int roundLevel(float v)
{
    return v >= 0.0f ? int(double(v) + 0.5) : v < 0.0f ? -int(0.5 - double(v)) : 0;
}

float saturationOf(const int v[3])
{
    const int high = std::max({v[0], v[1], v[2]});
    const int low = std::min({v[0], v[1], v[2]});
    return high > 0 ? float(high - low) / float(high) : 0.0f;
}

// Moves `v` towards the grey of its own mean until its saturation is at most
// `most`; the mean, and so the brightness the fusion weighs, stays.
void desaturateTo(int v[3], float most)
{
    const int high = std::max({v[0], v[1], v[2]});
    const int low = std::min({v[0], v[1], v[2]});
    if (high <= 0 || float(high - low) <= most * float(high))
        return;
    const float mean = float(v[0] + v[1] + v[2]) / 3.0f;
    // (high' - low') / high' = most, with v' = mean + s (v - mean).
    const float s = most * mean / (float(high - low) - most * (float(high) - mean));
    for (int c = 0; c < 3; ++c)
        v[c] = std::clamp(roundLevel(mean + s * (float(v[c]) - mean)), 0, 255);
}

// Moves `v` towards its own brightest channel until its saturation is at
// most `most`: the brightest channel, read well, stays; the others, which
// the curves stretched from a few levels near black, come up.
void liftTo(int v[3], float most)
{
    const int high = std::max({v[0], v[1], v[2]});
    const int low = std::min({v[0], v[1], v[2]});
    if (high <= 0 || float(high - low) <= most * float(high))
        return;
    // (high - low') / high = most, with v' = high - s (high - v).
    const float s = most * float(high) / float(high - low);
    for (int c = 0; c < 3; ++c)
        v[c] = std::clamp(roundLevel(float(high) - s * float(high - v[c])), 0, 255);
}

} // namespace

bool RegionFill::seesNothingBrighter(int k, QRgb word, QRgb seen, int shown) const
{
    const int r = qRed(seen);
    const int g = qGreen(seen);
    const int b = qBlue(seen);
    const int brightest = r >= g && r >= b ? 0 : g >= b ? 1 : 2;
    return m_predictions.predict(k, shown, brightest, channelOf(word, brightest))
           <= channelOf(seen, brightest) + kSeenAlike;
}

std::uint32_t RegionFill::consistentWithClip(int x, const std::vector<CoveredRow>& rows, QRgb seen,
                                             int shown, int above) const
{
    std::uint32_t set = 0;
    for (int k = 0; k < m_count; ++k) {
        if (k == shown || !rows[size_t(k)].covers(x))
            continue;
        const QRgb word = rows[size_t(k)].at(x);
        for (int c = 0; c < 3; ++c)
            if (channelOf(seen, c) > above
                && (m_predictions.predict(k, shown, c, channelOf(word, c)) > above
                    || channelOf(word, c) >= m_predictions.predict(shown, k, c, channelOf(seen, c)))) {
                set |= 1u << k;
                break;
            }
    }
    return set;
}

void RegionFill::coreDimChannel(int x, const CoveredRow& row, QRgb seen, int shown, const int source[3],
                                int sourceValue[3]) const
{
    int dim = -1;
    int brightest = 0;
    for (int c = 0; c < 3; ++c) {
        const int value = channelOf(seen, c);
        if (value >= kPoorlyReadBelow)
            brightest = std::max(brightest, value);
        else if (dim >= 0)
            return; // two channels near black: a dark thing, not a bright colour
        else
            dim = c;
    }
    if (dim < 0 || brightest <= kCoredBeside || source[dim] != shown)
        return;
    int sum = 0;
    int count = 0;
    for (int u = x - kCoreReach; u <= x + kCoreReach; ++u)
        if (row.covers(u)) {
            sum += channelOf(row.at(u), dim);
            ++count;
        }
    const int mean = roundLevel(float(sum) / float(count));
    if (mean < kPoorlyReadBelow)
        sourceValue[dim] += std::clamp(mean - sourceValue[dim], -kCoreBy, kCoreBy);
}

RegionFill::CellPlan RegionFill::plan(size_t cell, int shown) const
{
    CellPlan p;
    p.shown = shown;
    // The shown exposure keeps its own reading; another one where the cell
    // found the pair alike (none where no prediction was made).
    const std::uint64_t pairs = m_agreeing.cells.empty() ? 0u : m_agreeing.cells[cell];
    p.kept = 1u << shown;
    for (int k = 0; k < m_count; ++k)
        if (k != shown && ((pairs >> pairBit(shown, k, m_count)) & 1u))
            p.kept |= 1u << k;
    p.allKept = p.kept == (1u << m_count) - 1u;
    for (int distance = 1; distance < m_count; ++distance)
        for (int k : {shown - distance, shown + distance})
            if (k >= 0 && k < m_count && ((p.kept >> k) & 1u))
                p.helpers[p.helperCount++] = k;
    return p;
}

bool RegionFill::at(int x, int y, const std::vector<CoveredRow>& rows, const CellPlan& plan, int out[3],
                    std::uint32_t* predictedSet, QRgb* words) const
{
    if (predictedSet)
        *predictedSet = 0;
    const int n = m_count;
    const int shown = plan.shown;
    if (!rows[size_t(shown)].covers(x))
        return false;
    const QRgb seen = rows[size_t(shown)].at(x);
    const PredictionOffsets::Place place = m_offsets ? m_offsets->placeOf(x, y) : PredictionOffsets::Place();
    // Per channel, the exposure whose reading predicts the others'.
    int source[3];
    int sourceValue[3];
    for (int c = 0; c < 3; ++c) {
        source[c] = shown;
        sourceValue[c] = channelOf(seen, c);
        if (!bounds(sourceValue[c]))
            continue;
        for (int h = 0; h < plan.helperCount; ++h) {
            const int k = plan.helpers[h];
            if (!rows[size_t(k)].covers(x))
                continue;
            const int value = channelOf(rows[size_t(k)].at(x), c);
            if (!bounds(value)) {
                source[c] = k;
                sourceValue[c] = value;
                break;
            }
        }
    }
    // A channel read near black is taken from the nearest brighter exposure
    // that reads it well and sees what the shown one sees in its other
    // channels: a dark red roof edge read (63, 20, 6) came out (154, 55, 26)
    // in the next brighter exposure, which read the same edge (141, 99, 92).
    // The colour of the bright water beside it runs into the shown
    // exposure's few dark levels; the mean, which weighs every exposure
    // alike there, drew the predictions as a dark red rim, (73, 28, 20)
    // where the merge reads (92, 76, 73). For the mean only where the dark
    // reading, in the place's own tone (the offsets), misses the brighter
    // one's by more than the few levels it is known to (kDarkKnownTo):
    // elsewhere (grass whose blue the brighter exposures read hardly
    // brighter) the offsets already carry the place's colour, which the
    // brighter reading, taken through the scene's curves, would lose.
    for (int c = 0; c < 3; ++c) {
        if (source[c] != shown || sourceValue[c] >= kPoorlyReadBelow)
            continue;
        for (int k = shown + 1; k < n; ++k) {
            if (!rows[size_t(k)].covers(x))
                continue;
            const QRgb word = rows[size_t(k)].at(x);
            const int value = channelOf(word, c);
            if (bounds(value))
                continue;
            int compared = 0;
            bool alike = true;
            for (int d = 0; d < 3 && alike; ++d) {
                const int mine = channelOf(seen, d);
                if (d == c || mine < kPoorlyReadBelow || mine > kDeghostClipCeiling)
                    continue;
                ++compared;
                alike = std::abs(int(m_predictions.predict(k, shown, d, channelOf(word, d))) - mine) <= kSeenAlike;
            }
            if (compared > 0 && alike && !m_brighterReadsDark) {
                // Compared in the shown exposure's own levels, which the
                // dark reading is known to.
                float expected = float(m_predictions.predict(shown, k, c, sourceValue[c]));
                if (m_offsets)
                    expected += m_offsets->at(shown, k, c, place);
                const int e = std::clamp(roundLevel(expected), 0, 255);
                alike = std::abs(int(m_predictions.predict(k, shown, c, value)) - int(m_predictions.predict(k, shown, c, e)))
                        > kDarkKnownTo;
            }
            if (compared > 0 && alike) {
                source[c] = k;
                sourceValue[c] = value;
            }
            break;
        }
    }
    // The sunset's water, bright orange, is read in blue a few levels above
    // the dark floor, where the scene's curves are steepest (the second of
    // five read 25 where its neighbours read 31-44, and its 25 predicted 53
    // and 142 for the next two where 31 predicted 103 and 229): the reading's
    // noise came out as yellow specks whose blue lay some twenty levels
    // under the water's beside them. Such a channel is known no better than
    // its neighbours' mean, and moved towards it; only beside a bright
    // channel: a dark thing's edge (a roof against the water), dim in two
    // channels, is left as read.
    if (!m_brighterReadsDark)
        coreDimChannel(x, rows[size_t(shown)], seen, shown, source, sourceValue);
    // A clipped reading only says the place is at least that bright. Where
    // no exposure that agrees with the shown one reads such a channel, an
    // exposure consistent with that bound (its reading, predicted into the
    // shown one, passes the ceiling in a channel the shown one clips, or is
    // at least what the shown one's clip predicts for it) sees the same
    // bright thing: it keeps its own reading, as an agreeing one does, and
    // its colour predicts what the others lost: per channel the nearest that
    // reads it well, else, for a clipped channel, the one that bounds it
    // tightest (reads it lowest short of too dark, or as high but darker).
    // One channel that clips in both ties the pixel; the channels the shown
    // one reads itself are taken from such an exposure too where one reads
    // them well, as a clipped pixel's other channels are pressed by the
    // camera's roll-off towards white. An exposure that is not consistent
    // sees something dimmer (the background of a bright thing that moved)
    // and is not taken: the shown one's content stays.
    bool lost = false;
    for (int c = 0; c < 3; ++c)
        lost = lost || (source[c] == shown && sourceValue[c] > kLostAbove);
    const std::uint32_t consistent = lost ? consistentWithClip(x, rows, seen, shown, kDeghostClipCeiling) : 0u;
    // Short of the clip, a reading above the ceiling already bounds more
    // than it tells: the exposures consistent with it move from what the
    // shown one predicts for them towards their own reading as the reading
    // nears the clip, so that the rule above does not switch on at one
    // reading, from pixel to pixel in the noise (specks over a glint on
    // water that the shown exposure reads just below and just above it).
    int nearClip = 0;
    for (int c = 0; c < 3; ++c)
        if (source[c] == shown)
            nearClip = std::max(nearClip, sourceValue[c]);
    const int leanFrom = m_shoulderLeans ? kLeanFromInMending : kLeanFromInMean;
    const std::uint32_t leaning = !lost && nearClip > leanFrom ? consistentWithClip(x, rows, seen, shown, leanFrom) : 0u;
    const float lean = float(nearClip - leanFrom) / float(kLostAbove + 1 - leanFrom);
    for (int c = 0; c < 3 && consistent; ++c) {
        if (source[c] != shown)
            continue;
        // A clipped channel's bound: the reading, and for equal readings
        // what the shown one's reading predicts there (lower: a darker
        // exposure, which clipping at the same reading bounds tighter).
        const bool clipped = channelOf(seen, c) > kDeghostClipCeiling;
        auto bound = [&](int k, int value) {
            return value * 256 + m_predictions.predict(shown, k, c, channelOf(seen, c));
        };
        int lowest = -1;
        int lowestBound = bound(shown, channelOf(seen, c));
        for (int distance = 1; distance < n; ++distance) {
            for (int k : {shown - distance, shown + distance}) {
                if (k < 0 || k >= n || !((consistent >> k) & 1u))
                    continue;
                const int value = channelOf(rows[size_t(k)].at(x), c);
                if (!bounds(value) && source[c] == shown) {
                    source[c] = k;
                    sourceValue[c] = value;
                }
                if (clipped && value >= kDeghostDarkFloor && bound(k, value) < lowestBound) {
                    lowest = k;
                    lowestBound = bound(k, value);
                }
            }
        }
        if (source[c] == shown && lowest >= 0) {
            source[c] = lowest;
            sourceValue[c] = channelOf(rows[size_t(lowest)].at(x), c);
        }
    }
    // A channel still predicted from the shown exposure's near-black reading
    // (the brighter one that reads it did not see the same thing in the
    // others; setBrighterReadsDark): its few levels are stretched by the curves into a saturated
    // colour in every brighter exposure, while that exposure's own reading
    // there may be nearly grey; a pier the shown one read (129, 40, 4), the
    // next brighter (178, 178, 176), came out with no blue at all, fused.
    bool darkChannel = false;
    for (int c = 0; c < 3; ++c)
        darkChannel = darkChannel || (source[c] == shown && sourceValue[c] < kPoorlyReadBelow);
    // The mean bounds those predictions too, but only by an exposure that
    // sees nothing brighter than the shown one there (seesNothingBrighter),
    // and it lifts what the curves stretched rather than dimming what the
    // shown one reads well. A dark pier between bright water, which the
    // shown exposure read (126, 39, 2), the next brighter (177, 177, 175)
    // and the brightest at the clip, came out (153, 77, 24), a red-orange
    // band where the merge reads (136, 93, 83): each brighter exposure's
    // longer exposure spreads the clipped water's light over the thin pier,
    // so it reads it grey, and the shown one's near-black blue predicted
    // (230, 116, 41) and (255, 217, 75) for them. An exposure that clips
    // every channel (glare) says nothing of the colour: the nearest brighter
    // one short of that bounds it. `paleBy`: the reading that bounds the
    // exposure at hand, -1 for none (found from the shown one up).
    //
    // A brighter exposure that reads the place more saturated than the one
    // at hand loosens its bound (`looserAbove`): the spread light pales the
    // longer exposures, never the reverse, so a pale reading beneath a
    // saturated brighter one is not the place's own colour but a thing that
    // moved there. Grass read (166, 138, 5) by the shown exposure, (245,
    // 215, 3) by the brightest, came out with blue 36 where the merge reads
    // 6: the exposure between them read a pasted grey pavement (116, 107, 92)
    // there and lifted its own prediction towards grey. Darker exposures
    // above the shown one still bound the brighter ones (the pier's fourth,
    // which bounds the glare of the fifth).
    const bool liftDark = darkChannel && !m_brighterReadsDark;
    int paleBy = -1;
    // Per brighter exposure: whether it reads short of glare, whether its
    // reading bounds (short of glare, and sees nothing brighter), and the
    // loosest such bound above it.
    std::uint32_t shortOfGlare = 0;
    std::uint32_t bounding = 0;
    float looserAbove[kMaxExposures];
    if (liftDark) {
        float loosest = -1.0f;
        for (int k = n - 1; k > shown; --k) {
            looserAbove[k] = loosest;
            if (!rows[size_t(k)].covers(x))
                continue;
            const QRgb own = rows[size_t(k)].at(x);
            if (std::min({qRed(own), qGreen(own), qBlue(own)}) > kDeghostClipCeiling)
                continue;
            shortOfGlare |= 1u << k;
            if (seesNothingBrighter(k, own, seen, shown)) {
                bounding |= 1u << k;
                const int reading[3] = {qRed(own), qGreen(own), qBlue(own)};
                loosest = std::max(loosest, saturationOf(reading));
            }
        }
    }
    const float* weightOf = m_weightOf;
    // Whether any channel is predicted from the shown reading, which the
    // offsets move: the same for every predicted exposure.
    const bool offsetsMove = m_offsets && (source[0] == shown || source[1] == shown || source[2] == shown);
    HdrPixelSums sums;
    for (int k = 0; k < n; ++k) {
        if (!rows[size_t(k)].covers(x))
            continue;
        const QRgb own = rows[size_t(k)].at(x);
        if ((shortOfGlare >> k) & 1u)
            paleBy = (bounding >> k) & 1u ? k : -1;
        if (((plan.kept | consistent) >> k) & 1u) {
            addWeightedPixel(qRed(own), qGreen(own), qBlue(own), weightOf, sums);
            continue;
        }
        int predicted[3];
        float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (offsetsMove)
            m_offsets->atAll(shown, k, place, offset);
        for (int c = 0; c < 3; ++c) {
            predicted[c] = m_predictions.curve(source[c], k, c)[sourceValue[c]];
            // The offsets were measured from the shown exposure's readings.
            if (offsetsMove && source[c] == shown)
                predicted[c] = std::clamp(roundLevel(float(predicted[c]) + offset[c]), 0, 255);
        }
        if ((leaning >> k) & 1u)
            for (int c = 0; c < 3; ++c)
                predicted[c] = roundLevel(float(predicted[c]) + lean * float(channelOf(own, c) - predicted[c]));
        const int mine[3] = {qRed(own), qGreen(own), qBlue(own)};
        if (darkChannel && k > shown) {
            if (m_brighterReadsDark) {
                // A reading near the clip is pale because it clips (glare),
                // not because the place is: its colour bounds nothing.
                if (std::max({mine[0], mine[1], mine[2]}) <= kDeghostClipCeiling)
                    desaturateTo(predicted, saturationOf(mine) + kPaleByAtMost);
            } else if (paleBy >= 0) {
                const QRgb word = rows[size_t(paleBy)].at(x);
                const int bound[3] = {qRed(word), qGreen(word), qBlue(word)};
                liftTo(predicted, std::max(saturationOf(bound), looserAbove[k]) + kPaleByAtMost);
            }
        }
        addWeightedPixel(predicted[0], predicted[1], predicted[2], weightOf, sums);
        if (predictedSet && words) {
            *predictedSet |= 1u << k;
            words[k] = qRgb(predicted[0], predicted[1], predicted[2]);
        }
    }
    out[0] = hdrChannel(sums.c0, sums.weight);
    out[1] = hdrChannel(sums.c1, sums.weight);
    out[2] = hdrChannel(sums.c2, sums.weight);
    return true;
}
