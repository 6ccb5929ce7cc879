#ifndef KORVOHDR_RESULT_MEMORY_H
#define KORVOHDR_RESULT_MEMORY_H

// The memory of a merge's result. A fresh result is as large as one exposure
// (96 MB for 24 MP), and the kernel hands its pages out at their first touch,
// one fault and one zeroed page per 4 KiB: on this project's machine that cost
// about as much as the whole combination. So the result asks for huge pages,
// where the kernel offers them on request, and each thread that fills rows
// makes their pages present first, in one call instead of a fault a page.

#include <QtCore/QSize>

#include <QtGui/QImage>

#include <cstddef>

// A new image for a merge to fill (null when memory runs out), its memory
// backed by huge pages where the kernel offers them. Every pixel must be
// written: the memory may be that of an earlier result of the same size that
// its owner has let go (its pages are then present already).
QImage newResultImage(const QSize& size, QImage::Format format);

// Asks for huge pages under the whole ones that lie in [memory, memory +
// bytes): a large buffer then costs a fault and a zeroed page per 2 MiB
// instead of per 4 KiB. Does nothing where the kernel does not offer it.
void preferHugePages(const void* memory, std::size_t bytes);

// Makes the pages under rows [y0, y1) of `image` present and writable, from
// the calling thread. Changes no pixel; costs nearly nothing on pages that are
// there already, and does nothing where the kernel does not offer it.
void prefaultRows(const QImage& image, int y0, int y1);

#endif // KORVOHDR_RESULT_MEMORY_H
