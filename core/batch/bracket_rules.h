#ifndef KORVOHDR_BRACKET_RULES_H
#define KORVOHDR_BRACKET_RULES_H

// The tests behind each grouping rule, and the choice of the exposures a
// group hands to the merge.

#include "KorvoHDRBatchFrame.h"

#include <QtCore/QList>

namespace korvohdr::batch {

// Capture time first (frames without one after all others), then file name,
// then the whole path, so that the order never depends on how the inputs
// were typed.
bool readsBefore(const KorvoHDRBatchFrame& a, const KorvoHDRBatchFrame& b);

bool sameCamera(const KorvoHDRBatchFrame& a, const KorvoHDRBatchFrame& b);

// Both relative exposures known and within `ev` EV of each other.
bool sameExposure(double a, double b, double ev);

// Indices into `frames` of the exposures to merge: darkest to brightest when
// every relative exposure is known (a stable order: equal exposures keep
// capture order), capture order otherwise; of more than `most`, `most` of them
// spread evenly over that order, both ends included.
QList<int> pickExposures(const QList<KorvoHDRBatchFrame>& frames, int most);

} // namespace korvohdr::batch

#endif // KORVOHDR_BRACKET_RULES_H
