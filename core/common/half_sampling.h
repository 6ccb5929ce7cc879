#ifndef KORVOHDR_HALF_SAMPLING_H
#define KORVOHDR_HALF_SAMPLING_H

// Which source pixels one halving of the alignment pyramid keeps, for the
// CPU's bit planes and the GPU's grey levels alike.
//
// The pyramid is made the way QImage::scaled(qRound(w / 2.0), qRound(h / 2.0),
// Qt::IgnoreAspectRatio, Qt::FastTransformation) makes it. That nearest-neighbour
// sampling steps through the source in 12-bit fixed point, starting half a step
// in, with step = int(4096 / (half / size)): 8 pixels halve to 1, 3, 5, 7 but 101
// to 0, 2, ..., 100, and exact centre sampling differs from it for many sizes.
// Each axis is sampled on its own; the tests hold both facts against Qt.

#include <QtGui/QImage>

#include <vector>

// Length of a side after one halving: qRound(size / 2.0).
int halvedLength(int size);

// For each position of the halved side, the source position it copies.
std::vector<int> halfSampleIndices(int size);

// The next coarser level of a grey image (Format_Indexed8): exactly what
// QImage::scaled with Qt::FastTransformation gives, picked without going
// through QImage's transform code. Null when memory runs out.
QImage halveGrey(const QImage& grey);

#endif // KORVOHDR_HALF_SAMPLING_H
