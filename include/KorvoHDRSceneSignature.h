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

    // The signature of a picture file read small: the picture reduced by the
    // means of blocks of 8 x 8 pixels, which is what libjpeg-turbo's DCT
    // scaling decodes a JPEG to at a fraction of a full decode's cost (other
    // formats are decoded whole and reduced). A picture whose smaller side is
    // below 512 pixels is not reduced: its signature is fromImage()'s. Null, with `error` naming the
    // file, when it cannot be read. Compare it with signatures made the same
    // way (fromFile() or fromDecodedFile()), not with fromImage()'s.
    static KorvoHDRSceneSignature fromFile(const QString& path, QString* error = nullptr);

    // What fromFile() gives, from the file's picture already decoded in
    // full (upright): the same reduction by block means, without reading
    // the file again. Equal to fromFile() up to the rounding of the decoder.
    static KorvoHDRSceneSignature fromDecodedFile(const QImage& frame);

    // fromDecodedFile(), and the frame's part of the alignment done as
    // KorvoHDRMerge::prepareAlignment() does it, from one conversion of the
    // frame to grey instead of two: for a program that groups frames and
    // aligns them.
    static KorvoHDRSceneSignature fromDecodedFilePreparingAlignment(const QImage& frame);

    // Reads the frame from `path` into `frame` (as
    // KorvoHDRImageFile::readPreparingAlignment(), into the memory of `reuse`
    // where it fits) and gives what fromDecodedFilePreparingAlignment() gives
    // of it, from the grey image made while a JPEG decodes. On failure the
    // signature is null, `error` names the file and `frame` is left as it was.
    static KorvoHDRSceneSignature readPreparingAlignment(const QString& path, QImage& frame,
                                                         QString& error, QImage&& reuse = QImage());

    bool isNull() const;
    // The size of the frame it was made from.
    QSize imageSize() const;
    // The frame's mean grey level, 0 to 255 (from the histogram the
    // signature keeps); -1 when null.
    double lightness() const;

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
    // A signature of a frame of `imageSize` from its coarsest grey level and
    // the 256-bin histogram (of `pixels` pixels) that sets its thresholds.
    static KorvoHDRSceneSignature fromParts(QSize imageSize, const QImage& coarseGrey,
                                            const qint64* histogram, qint64 pixels);
    // fromDecodedFile() of `frame`, its block means taken from `grey` (the
    // alignment's grey image of the frame) when there is one, or given as
    // `blockMeans` when they were summed already.
    static KorvoHDRSceneSignature fromDecodedFileAndGrey(const QImage& frame, const QImage& grey,
                                                         const QImage& blockMeans);

    QSharedDataPointer<KorvoHDRSceneSignatureData> d;
};

#endif // KORVOHDRSCENESIGNATURE_H
