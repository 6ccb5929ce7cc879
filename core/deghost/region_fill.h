#ifndef KORVOHDR_REGION_FILL_H
#define KORVOHDR_REGION_FILL_H

#include "core/common/hdr_weight.h"
#include "core/deghost/exposure_view.h"
#include "core/deghost/motion_cells.h"
#include "core/deghost/pixel_predictions.h"
#include "core/deghost/prediction_offsets.h"

#include <cstdint>
#include <vector>

// What a moving region shows at a pixel: the merge's own arithmetic (the
// weighted mean of hdr_weight.h) over every exposure, where each exposure
// that does not agree with the shown one at that cell reads what the shown
// one predicts for it. The place is then the shown exposure's content, in
// the merge's tone, and never a blend of two contents; where every exposure
// agrees (the still rim of a region) it is the merge itself, bit for bit.
// Where the shown exposure only bounds a channel (too dark or clipped), the
// nearest exposure that agrees with it and reads that channel well predicts
// instead; where the shown exposure clips a channel that none of those
// reads, the exposures consistent with the clip (they read the place at
// least as bright) see the same bright thing: they keep their readings and
// predict the rest.
class RegionFill
{
public:
    RegionFill(const PixelPredictions& predictions, const PairGrid& agreeing, int exposures)
        : m_predictions(predictions), m_agreeing(agreeing), m_count(exposures), m_weightOf(hdrWeightTable())
    {
    }

    // What holds for every pixel of one cell: which exposures keep their
    // own reading, and those that could predict for the shown one, nearest
    // first.
    // As many exposures as a cell's plan holds helpers for (pairs of them
    // fit the 64 bits of a cell's agreement).
    static constexpr int kMaxExposures = 16;

    struct CellPlan
    {
        int shown = 0;
        std::uint32_t kept = 0;
        int helpers[kMaxExposures] = {};
        int helperCount = 0;
        bool allKept = false;
    };

    CellPlan plan(size_t cell, int shown) const;

    // Moves every prediction from the shown exposure by the place's own
    // offset (prediction_offsets.h); null: the scene-wide predictions alone.
    void setOffsets(const PredictionOffsets* offsets) { m_offsets = offsets; }

    // A channel the shown exposure reads near black is taken from the
    // nearest brighter exposure that reads it well and sees what the shown
    // one sees in its other channels: predicted into the brighter exposures
    // from a few levels above black, a dark colour comes out saturated in
    // every one of them (a dark red rim in the mean, a line in the fusion).
    // The mean takes it only where that reading misses what the dark one
    // predicts for it by more than the few levels the dark one is known to.
    // For a bracket mended to be fused again (on) it is taken wherever it
    // sees the same thing, and where no such exposure is found, what the
    // dark reading predicts for a brighter one is also kept within a little
    // of that exposure's own saturation (unless it reads glare): the fusion
    // weighs saturation. The mean bounds them so only where the brighter
    // exposure sees nothing brighter than the shown one (a thin dark thing
    // that its glare greys, not the background of a thing that moved), and
    // by lifting the stretched channels: it weighs brightness.
    void setBrighterReadsDark(bool on) { m_brighterReadsDark = on; }

    // The exposures consistent with a bright reading of the shown one move
    // towards their own reading from below the clip, the more the nearer
    // the reading is to it. For a bracket mended to be fused again (on) from
    // a little lower than for the mean: on a glint that the shown exposure
    // reads on the shoulder, the curves learnt over the scene predict a
    // dull colour for the darker exposures, which read it saturated and
    // keep that reading a few pixels away where the shown one clips; the
    // fusion draws the jump as cyan specks. The mean leans from a little
    // higher: where the shown exposure reads bright water that the brighter
    // ones clip, their predictions from the scene's curves left a step at
    // the region's edge.
    void setShoulderLeans(bool on) { m_shoulderLeans = on; }

    // `rows`: every exposure's row at the pixel's row y. False when the
    // shown exposure does not cover x. With `predicted`, each exposure k
    // whose reading was replaced gets bit k there and what the shown one
    // predicts for it in `words[k]`.
    bool at(int x, int y, const std::vector<CoveredRow>& rows, const CellPlan& plan, int out[3],
            std::uint32_t* predicted = nullptr, QRgb* words = nullptr) const;

    // The same, planning the pixel's cell on the spot.
    bool at(int x, int y, const std::vector<CoveredRow>& rows, size_t cell, int shown, int out[3]) const
    {
        return at(x, y, rows, plan(cell, shown), out);
    }

private:
    // The exposures (bit k) whose reading at x is consistent with a channel
    // that the shown one's reading `seen` reads above `above` (the ceiling:
    // clips): predicted into the shown exposure it passes `above` too, or it
    // is at least what that reading predicts in it.
    std::uint32_t consistentWithClip(int x, const std::vector<CoveredRow>& rows, QRgb seen, int shown, int above) const;

    // Moves the one channel that the shown exposure reads below the
    // poorly-read level beside a bright one towards its mean along `row`
    // (the shown exposure's), where it is still predicted from that reading.
    void coreDimChannel(int x, const CoveredRow& row, QRgb seen, int shown, const int source[3],
                        int sourceValue[3]) const;

    // Whether exposure k's reading `word`, predicted into the shown
    // exposure, reads the channel the shown one's `seen` reads brightest no
    // brighter than it by more than two readings of one thing differ: it
    // does not see a brighter thing there (the background of a dark thing
    // that moved), and what it reads above the shown one's prediction in
    // the other channels is light spread from around the place.
    bool seesNothingBrighter(int k, QRgb word, QRgb seen, int shown) const;

    const PixelPredictions& m_predictions;
    const PairGrid& m_agreeing;
    int m_count;
    const float* m_weightOf; // hdrWeightTable(), asked once
    const PredictionOffsets* m_offsets = nullptr;
    bool m_brighterReadsDark = false;
    bool m_shoulderLeans = false;
};

#endif // KORVOHDR_REGION_FILL_H
