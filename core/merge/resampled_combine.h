#ifndef KORVOHDR_RESAMPLED_COMBINE_H
#define KORVOHDR_RESAMPLED_COMBINE_H

// The weighted mean of exposures placed by transforms (bracket_placement.h):
// each exposure read through its transform, bilinear, on every core. Where
// an exposure does not cover a result pixel it counts as black, as the
// whole-pixel combinations count the edges a shift uncovers.

#include "core/common/bracket_placement.h"

#include <QtCore/QList>
#include <QtGui/QImage>

// 8 bits: exposures of 32-bit words (1 to 5, the result's size) into
// `result` (Format_RGB32), with the per-pixel arithmetic of the whole-pixel
// mean (hdr_combine_cpu.h) on the resampled words.
void combineResampledCpu(const QList<QImage>& exposures, const BracketPlacement& placement,
                         QImage& result);

// 16 bits: exposures of any format (1 to 5, the result's size) into `result`
// (Format_RGBX64). Each is interpolated at 16 bits per channel (8-bit
// exposures scaled by 257 first) and weighted by the 16-bit lightness table;
// the mean is rounded to the nearest 16-bit value. Exposures in formats other
// than 32-bit words and RGBA64 are converted once, whole.
void combineResampled16Cpu(const QList<const QImage*>& exposures,
                           const BracketPlacement& placement, QImage& result);

#endif // KORVOHDR_RESAMPLED_COMBINE_H
