/*
 * Runs the checks every bracket entry makes before any work: the bracket's count, empty pictures
 * and sizes, then the ghost-removal reference, then reading the exposures as 32-bit words. Each
 * check appends one translated message to `error` and returns false at the first failure.
 */
#include "core/engine/bracket_input.h"

#include "core/common/pixel_words.h"
#include "core/deghost/deghost.h"

#include <QtCore/QObject>

QString outOfMemoryMessage()
{
    return QObject::tr("Not enough memory to merge these pictures.");
}

// The refusals shared by every entry that takes a bracket; each ends the call.
bool checkBracket(const QList<QImage>& images, QString& error, int most)
{
    const int n = int(images.size());
    // The classic five-exposure limit keeps its fixed message; any other limit names `most`.
    if (n < 2 || n > most) {
        if (most == kMostExposuresClassic)
            error += QObject::tr("You need to add 2~5 images to merge");
        else
            error += QObject::tr("You need to add 2~%1 images to merge (at most %1 exposures)")
                         .arg(most);
        return false;
    }
    for (const QImage& image : images) {
        if (image.width() == 0 || image.height() == 0) {
            error += QObject::tr("Pictures shall not be empty.");
            return false;
        }
    }
    // Every picture is compared with the first, so one mismatch anywhere is refused.
    for (int i = 1; i < n; ++i) {
        if (images[i].width() != images[0].width() || images[i].height() != images[0].height()) {
            error += QObject::tr("Pictures shall be in same size.");
            return false;
        }
    }
    return true;
}

bool readAsWords(const QList<QImage>& images, QList<QImage>& exposures, QString& error)
{
    // Stops at the first failed conversion; `exposures` keeps the pictures appended before it.
    for (const QImage& image : images) {
        exposures.append(asPlainWords(image));
        if (exposures.last().isNull()) {
            error += outOfMemoryMessage();
            return false;
        }
    }
    return true;
}

bool checkReference(int n, const KorvoHDRMergeOptions& options, QString& error)
{
    // Without ghost removal any reference passes. With it, a negative index is refused, and for n
    // = 3 the message reads "0 to 2".
    if (!options.deghost() || deghostReferenceIndex(options.referenceExposure(), n) >= 0)
        return true;
    error += QObject::tr("The reference exposure must be -1 (the median one) or 0 to %1.")
                 .arg(n - 1);
    return false;
}
