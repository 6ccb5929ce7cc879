#ifndef KORVOHDR_MOTION_RANKS_H
#define KORVOHDR_MOTION_RANKS_H

#include "core/deghost/cell_greys.h"

// Motion found from the alignment's idea taken to every threshold at once: a
// threshold bitmap at any percentile is blind to exposure, so in a still
// scene a cell lies at the same percentile of its exposure's cells in every
// exposure. Each cell gets, per exposure, the range of percentiles that its
// grey allows within the alignment's noise band; a too dark cell only says
// "at most this dark", a clipped one "at least this bright". Two exposures
// disagree at a cell when the range of each misses every range of the other
// in the 3 x 3 cells around it by a clear margin, so that a residual shift at
// an edge is not motion. A cell moved when one exposure disagrees with two
// others at most two steps away from it (with the only other in a bracket of
// two). Percentiles hold where a thing's greys are its own (no still cell
// shares them), which a prediction learnt from the cells cannot.
ByteGrid rankMotionCells(const std::vector<ExposureCells>& exposures);

#endif // KORVOHDR_MOTION_RANKS_H
