#ifndef KORVOHDR_BRACKET_ALIGNMENT_H
#define KORVOHDR_BRACKET_ALIGNMENT_H

// The alignment step every entry shares: the translation search on the chosen
// backend, then, when the options ask for a richer model, its fit; the report
// gets the offsets, the transforms and the model that was fitted.

#include "KorvoHDRMergeOptions.h"
#include "core/align/kept_alignment.h"
#include "core/common/bracket_placement.h"

#include <QtCore/QList>
#include <QtGui/QImage>

class BackendChoice;
class KorvoHDRMergeReport;

// Places n exposures. `words` are the exposures as 32-bit words, read only
// with alignImages() (empty will do without it): every exposure then stays
// where it is. With `kept`, what a whole-pixel search on the CPU made of the
// exposures is kept there for placeAroundMotion() (left empty otherwise).
BracketPlacement placeBracket(BackendChoice& backend, int n, const QList<QImage>& words,
                              const KorvoHDRMergeOptions& options, KorvoHDRMergeReport& report,
                              KeptAlignment* kept = nullptr);

// Things that moved can pull the whole-pixel search off: the translations
// searched again with `motionMask`'s regions left out, from what the
// alignment kept in `kept` where it can. True, with `placement` and the
// report's offsets and transforms changed, when they differ.
bool placeAroundMotion(const QList<const QImage*>& exposures, const QImage& motionMask,
                       BracketPlacement& placement, KorvoHDRMergeReport& report,
                       const KeptAlignment* kept = nullptr);

#endif // KORVOHDR_BRACKET_ALIGNMENT_H
