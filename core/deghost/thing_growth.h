#ifndef KORVOHDR_THING_GROWTH_H
#define KORVOHDR_THING_GROWTH_H

#include "core/deghost/motion_cells.h"

// A thing that one exposure shows is rarely told from its background in
// every cell: where its texture or tone matches what the others see there,
// that exposure disagrees with few of them, and the vote of motion_cells.h
// misses it, leaving a half-transparent part of the thing in the merge.
// Where a patch of cells singled exposure k out, and that patch is part of
// a region already (`found`: the cleaned motion, so that a lone false alarm
// does not grow), the thing is grown from it over the neighbouring cells
// where k still disagrees with any other exposure. Returns the grown cells.
// Over each grown thing (its gaps and holes closed) exposure k shows
// something else than the others even where a cell's greys let them pass
// as alike: `agreeing` loses every pair of k there, so that a fill never
// blends k's content with the others'.
ByteGrid growThings(const MotionSeeds& seeds, const ByteGrid& found, int exposureCount, PairGrid& agreeing);

#endif // KORVOHDR_THING_GROWTH_H
