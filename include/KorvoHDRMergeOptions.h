#ifndef KORVOHDRMERGEOPTIONS_H
#define KORVOHDRMERGEOPTIONS_H

// How one merge runs: the backend, alignment, and the features beyond the
// plain weighted mean. A default-constructed value asks for the plain CPU
// merge without alignment, exactly KorvoHDRMerge::merge(..., false, false).

#include "KorvoHDRGlobal.h"

#include <QtCore/QSharedDataPointer>

class KorvoHDRMergeOptionsData;

class KORVOHDRCORE_EXPORT KorvoHDRMergeOptions
{
public:
    // How the exposures are combined into one picture.
    enum Method {
        WeightedMean, // each pixel the mean weighted by closeness to mid-grey (the classic merge)
        Fusion        // multi-scale exposure fusion: contrast, saturation, well-exposedness
    };

    // What the alignment estimates between neighbouring exposures.
    enum AlignModel {
        Translation, // whole-pixel translation (the classic alignment)
        Similarity,  // rotation, scale and sub-pixel translation
        Homography   // adds perspective (keystone)
    };

    KorvoHDRMergeOptions();
    // The two flags of the classic entry, in their usual order.
    KorvoHDRMergeOptions(bool useGpu, bool alignImages);
    KorvoHDRMergeOptions(const KorvoHDRMergeOptions& other);
    KorvoHDRMergeOptions& operator=(const KorvoHDRMergeOptions& other);
    ~KorvoHDRMergeOptions();

    // Run alignment and combination on a GPU backend when one is usable; a
    // failed GPU step is answered by the CPU with the same result.
    bool useGpu() const;
    void setUseGpu(bool on);

    // Line the exposures up (whole-pixel translation) before combining.
    bool alignImages() const;
    void setAlignImages(bool on);

    // Show what moved between exposures once, from a single exposure, instead
    // of as half-transparent ghosts. Off by default: results stay bit-identical
    // to the plain merge.
    bool deghost() const;
    void setDeghost(bool on);

    // The exposure whose content moving regions show when it is well exposed
    // there; -1 (the default) picks the median exposure, (n - 1) / 2.
    int referenceExposure() const;
    void setReferenceExposure(int index);

    // The combination; WeightedMean by default.
    Method method() const;
    void setMethod(Method method);

    // The model alignment fits when alignImages() is on; Translation by
    // default. A model beyond translation that finds too little texture falls
    // back to translation and says so in the report.
    AlignModel alignModel() const;
    void setAlignModel(AlignModel model);

    bool operator==(const KorvoHDRMergeOptions& other) const;
    bool operator!=(const KorvoHDRMergeOptions& other) const { return !(*this == other); }

private:
    QSharedDataPointer<KorvoHDRMergeOptionsData> d;
};

#endif // KORVOHDRMERGEOPTIONS_H
