#ifndef KORVOHDR_DEEP_RESULT_H
#define KORVOHDR_DEEP_RESULT_H

#include "core/deghost/deghost.h"

// Ghost removal on a 16-bit merge (Format_RGBX64). The moving regions are
// found and filled exactly as on an 8-bit merge, working on the result
// rounded to 8 bits; each treated pixel then moves its 16-bit value by what
// the 8-bit one moved (times 257), so that the merge's finer steps survive
// in the feather and every pixel outside the regions keeps its bits.
// `exposures` are the 32-bit words that `placement` places; `fused` as for
// removeGhosts. False, with `result` unchanged, only when memory runs out.
bool removeGhostsDeep(const QList<const QImage*>& exposures, const BracketPlacement& placement,
                      int reference, QImage& result, DeghostOutcome* outcome, bool fused = false);

#endif // KORVOHDR_DEEP_RESULT_H
