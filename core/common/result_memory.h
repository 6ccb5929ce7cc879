#ifndef KORVOHDR_RESULT_MEMORY_H
#define KORVOHDR_RESULT_MEMORY_H

// The memory of a merge's result. A fresh result is as large as one exposure
// (96 MB for 24 MP), and the kernel hands its pages out at their first touch,
// one fault and one zeroed page per 4 KiB: on this project's machine that cost
// about as much as the whole combination. So each thread that fills rows makes
// their pages present first, a few MiB at a call instead of a fault a page, and the
// memory of a result its owner has let go (a picture, a motion mask) serves
// the next merge of that size.
// Huge pages (madvise) were tried and are not asked for: on this project's
// machine, a virtual one, their first touch now and then cost three times the
// combination (three merges in eight), where small pages cost the same every
// time.

#include <QtCore/QSize>
#include <QtGui/QImage>

#include <cstddef>

// A new image for a merge to fill (null when memory runs out). Every pixel
// must be written: the memory may be that of an earlier result of the same
// size that its owner has let go (its pages are then present already). With
// `zeroed`, every byte starts at 0.
QImage newResultImage(const QSize& size, QImage::Format format, bool zeroed = false);

// Makes the pages under rows [y0, y1) of `image` present and writable, from
// the calling thread. Changes no pixel; costs nearly nothing on pages that are
// there already, and does nothing where the kernel does not offer it.
void prefaultRows(const QImage& image, int y0, int y1);

// The same for the pages under [memory, memory + bytes).
void prefaultBytes(const void* memory, std::size_t bytes);

#endif // KORVOHDR_RESULT_MEMORY_H
