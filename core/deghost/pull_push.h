#ifndef KORVOHDR_PULL_PUSH_H
#define KORVOHDR_PULL_PUSH_H

#include "core/deghost/cell_grid.h"

// Fills the cells of zero weight from the weighted ones: each coarser level
// averages 2 x 2 cells by weight, and each finer one takes what it lacks
// from the level above (bilinear), so the result is smooth and holds the
// known values. `weight` ends all ones.
void pullPush(AlphaGrid& value, AlphaGrid& weight);

#endif // KORVOHDR_PULL_PUSH_H
