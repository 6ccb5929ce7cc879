/*
 * Holds the settings for writing a picture (quality, bit depth, compression, a path to copy
 * metadata from and a software name) in a QSharedData object reached through d. The getters and
 * setters read and write its fields directly and never check or clamp a value. Copying and
 * assignment are defaulted, so they behave as the d member's type does.
 */
#include "KorvoHDRImageWriteOptions.h"

#include <QtCore/QSharedData>

class KorvoHDRImageWriteOptionsData : public QSharedData
{
public:
    // -1 is the starting value; setQuality stores any int as given.
    int quality = -1;
    int depth = 8;
    KorvoHDRImageWriteOptions::Compression compression = KorvoHDRImageWriteOptions::Fast;
    QString metadataSource;
    // The default is built by literal concatenation, so KORVOHDR_VERSION_STRING must expand to a
    // string literal.
    QString software = QStringLiteral("KorvoHDR " KORVOHDR_VERSION_STRING);
};

KorvoHDRImageWriteOptions::KorvoHDRImageWriteOptions() : d(new KorvoHDRImageWriteOptionsData) {}
KorvoHDRImageWriteOptions::KorvoHDRImageWriteOptions(const KorvoHDRImageWriteOptions& other) = default;
KorvoHDRImageWriteOptions& KorvoHDRImageWriteOptions::operator=(const KorvoHDRImageWriteOptions& other) = default;
KorvoHDRImageWriteOptions::~KorvoHDRImageWriteOptions() = default;

int KorvoHDRImageWriteOptions::quality() const { return d->quality; }
void KorvoHDRImageWriteOptions::setQuality(int quality) { d->quality = quality; }
int KorvoHDRImageWriteOptions::depth() const { return d->depth; }
void KorvoHDRImageWriteOptions::setDepth(int bits) { d->depth = bits; }
KorvoHDRImageWriteOptions::Compression KorvoHDRImageWriteOptions::compression() const
{
    return d->compression;
}
void KorvoHDRImageWriteOptions::setCompression(Compression compression)
{
    d->compression = compression;
}
QString KorvoHDRImageWriteOptions::metadataSource() const { return d->metadataSource; }
void KorvoHDRImageWriteOptions::setMetadataSource(const QString& path) { d->metadataSource = path; }
QString KorvoHDRImageWriteOptions::software() const { return d->software; }
void KorvoHDRImageWriteOptions::setSoftware(const QString& software) { d->software = software; }

// Compares all five fields one by one, so two objects with separate data still compare equal when
// every field matches.
bool KorvoHDRImageWriteOptions::operator==(const KorvoHDRImageWriteOptions& other) const
{
    return d->quality == other.d->quality && d->depth == other.d->depth
           && d->compression == other.d->compression
           && d->metadataSource == other.d->metadataSource && d->software == other.d->software;
}
