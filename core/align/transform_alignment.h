#ifndef KORVOHDR_TRANSFORM_ALIGNMENT_H
#define KORVOHDR_TRANSFORM_ALIGNMENT_H

// Alignment beyond whole-pixel translation: starting from the chained
// offsets of the bitmap search, fits the asked model (similarity or
// homography) between neighbouring exposures and chains the fits onto the
// first exposure.

#include "KorvoHDRMergeOptions.h"
#include "core/common/bracket_placement.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

struct TransformAlignment
{
    BracketPlacement placement;
    KorvoHDRMergeOptions::AlignModel model = KorvoHDRMergeOptions::Translation;
    // Why a richer model fell back to translation: for the whole bracket
    // (model is then Translation), or for some neighbouring pairs only (model
    // is the one asked for; those pairs keep the bitmap search's translation).
    QString fallbackReason;
};

// `exposures` are 32-bit words of one size; `offsets` the chained offsets the
// translation search found. With model Translation the placement is those
// offsets alone (no transforms). `greys`, where given, are the exposures'
// grey images as the translation search made them (8-bit, its grey formula);
// those missing or null are made here.
TransformAlignment fitAlignment(const QList<QImage>& exposures, const QVector<QPoint>& offsets,
                                KorvoHDRMergeOptions::AlignModel model,
                                const QList<QImage>& greys = {});

#endif // KORVOHDR_TRANSFORM_ALIGNMENT_H
