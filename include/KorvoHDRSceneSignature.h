#ifndef KORVOHDRSCENESIGNATURE_H
#define KORVOHDRSCENESIGNATURE_H

// What a frame shows, reduced to the coarsest median-threshold bitmap of the
// alignment pyramid: small enough to keep for every frame of a card, and, like
// the alignment, blind to how bright the frame was exposed.

#include "KorvoHDRGlobal.h"

#include <QtCore/QSharedDataPointer>
#include <QtCore/QSize>
#include <QtGui/QImage>

class KorvoHDRSceneSignatureData;

class KORVOHDRCORE_EXPORT KorvoHDRSceneSignature
{
public:
    KorvoHDRSceneSignature();
    KorvoHDRSceneSignature(const KorvoHDRSceneSignature& other);
    KorvoHDRSceneSignature& operator=(const KorvoHDRSceneSignature& other);
    ~KorvoHDRSceneSignature();

    // The signature of a decoded frame (any format; alpha is ignored). Null
    // for a null image or when memory runs out.
    static KorvoHDRSceneSignature fromImage(const QImage& frame);

    bool isNull() const;
    // The size of the frame it was made from.
    QSize imageSize() const;

    // How much the two bitmaps disagree at the best shift of up to two
    // coarse pixels either way, against how much two unrelated bitmaps would:
    // near 0 for frames of one bracket (0.26 at most on real hand-held
    // brackets), near 1 for unrelated scenes (0.44 at the least). Both
    // frames are thresholded at one percentile of their histograms: the
    // median, or another where both show pixels on either side (a frame half
    // black has none below its median). -1 when the two cannot be compared:
    // either is null, their sizes differ, or no percentile suits both.
    double difference(const KorvoHDRSceneSignature& other) const;

private:
    QSharedDataPointer<KorvoHDRSceneSignatureData> d;
};

#endif // KORVOHDRSCENESIGNATURE_H
