#ifndef KORVOHDR_BENCH_DEGHOST_TEXTURES_H
#define KORVOHDR_BENCH_DEGHOST_TEXTURES_H

#include "bench_table.h"

#include <QtCore/QTextStream>

// Ghost removal on real tripod brackets with patches of their own content
// pasted into one exposure each (tests/common/pasted_patches.h), read at
// most `maxSide` pixels on their long side: per set, the ghost ratio of each
// exposure position before and after, the share of the pixels away from the
// things that keep the plain merge's bits, and what ghost removal adds to the
// merge against what the alignment costs; then, on the still sets read at
// their full size, the share of the picture treated and the cost likewise.
// `root` holds the sets.
QList<BenchRow> deghostTextureRows(const QString& root, int maxSide, int repeat, QTextStream& err);

#endif // KORVOHDR_BENCH_DEGHOST_TEXTURES_H
