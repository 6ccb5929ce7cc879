#ifndef KORVOHDR_PIXEL_WORDS_H
#define KORVOHDR_PIXEL_WORDS_H

// Which pictures the engine reads as rows of 32-bit words 0xAARRGGBB, the
// form every combination and the alignment read, and the word format that
// gives a picture's pixels as QImage::pixel gives them.

#include <QtGui/QImage>

// Rows of 32-bit words 0xAARRGGBB: plain or premultiplied, as QImage::pixel
// returns them for these formats.
inline bool isWordFormat(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
}

// Rows of 32-bit words or of 64-bit RGBA (plain or premultiplied): what the
// fusion and the PNG writer read as they are, without a converted copy.
inline bool isWordOrRgba64Format(QImage::Format format)
{
    return isWordFormat(format) || format == QImage::Format_RGBX64
        || format == QImage::Format_RGBA64 || format == QImage::Format_RGBA64_Premultiplied;
}

// The word format whose words are the ones QImage::pixel gives for `image`:
// premultiplied for premultiplied formats, plain otherwise.
inline QImage::Format pixelWordFormat(const QImage& image)
{
    return image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied
        ? QImage::Format_ARGB32_Premultiplied
        : QImage::Format_ARGB32;
}

// The picture as plain (unpremultiplied) words, colours as they look: itself
// when it is RGB32 or ARGB32, else a converted copy (null when memory runs
// out).
inline QImage asPlainWords(const QImage& image)
{
    const bool plain = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
    return plain ? image : image.convertToFormat(QImage::Format_RGB32);
}

#endif // KORVOHDR_PIXEL_WORDS_H
