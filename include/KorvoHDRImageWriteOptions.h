#ifndef KORVOHDRIMAGEWRITEOPTIONS_H
#define KORVOHDRIMAGEWRITEOPTIONS_H

// How KorvoHDRImageFile::write encodes a picture: quality, bits per channel,
// and the file whose metadata (EXIF, IPTC, XMP) the new file takes over. A
// default-constructed value writes 8 bits at the format's default quality,
// compresses lossless formats for speed and copies no metadata.

#include "KorvoHDRGlobal.h"

#include <QtCore/QSharedDataPointer>
#include <QtCore/QString>

class KorvoHDRImageWriteOptionsData;

class KORVOHDRCORE_EXPORT KorvoHDRImageWriteOptions
{
public:
    // How hard lossless formats (PNG, TIFF) are compressed. Either way the
    // picture is compressed on every core and decodes to the same pixels.
    enum Compression {
        Fast,  // quick to write, files a little larger (the default)
        Small  // smaller files, several times the writing time
    };

    KorvoHDRImageWriteOptions();
    KorvoHDRImageWriteOptions(const KorvoHDRImageWriteOptions& other);
    KorvoHDRImageWriteOptions& operator=(const KorvoHDRImageWriteOptions& other);
    ~KorvoHDRImageWriteOptions();

    // 0..100 for lossy formats; -1 (the default) is the format's own default
    // (75 for JPEG).
    int quality() const;
    void setQuality(int quality);

    // Bits per channel of the file: 8 (the default) or 16. 16 needs a format
    // that holds it (PNG, TIFF); the picture is converted as needed.
    int depth() const;
    void setDepth(int bits);

    // The picture whose EXIF, IPTC and XMP are copied into the new file, with
    // the orientation set to upright, the pixel dimensions of the new picture,
    // no embedded thumbnail or preview, and software() as the program. Empty
    // (the default): the new file carries no metadata.
    QString metadataSource() const;
    void setMetadataSource(const QString& path);

    // What the copied metadata names as the software that wrote the file;
    // "KorvoHDR" and the library's version by default.
    QString software() const;
    void setSoftware(const QString& software);

    // Fast by default; lossy formats (JPEG, WebP) go by quality() alone.
    Compression compression() const;
    void setCompression(Compression compression);

    bool operator==(const KorvoHDRImageWriteOptions& other) const;
    bool operator!=(const KorvoHDRImageWriteOptions& other) const { return !(*this == other); }

private:
    QSharedDataPointer<KorvoHDRImageWriteOptionsData> d;
};

#endif // KORVOHDRIMAGEWRITEOPTIONS_H
