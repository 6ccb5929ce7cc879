/*
 * Holds the merge settings in a shared data object behind `d`: GPU use, alignment, ghost removal,
 * a reference exposure index, the combination method and the alignment model, each with a getter
 * and a setter. The two-argument constructor sets only GPU use and alignment, and every other
 * field keeps the defaults declared below. Equality compares all six fields, not whether two
 * options share one data object.
 */
#include "KorvoHDRMergeOptions.h"

#include <QtCore/QSharedData>

// Derives from QSharedData so it carries the reference count that the `d` pointer relies on.
class KorvoHDRMergeOptionsData : public QSharedData
{
public:
    bool useGpu = false;
    bool alignImages = false;
    bool deghost = false;
    // -1 is the default; the 16-bit merge passes it with the exposure count to
    // deghostReferenceIndex, which picks the reference.
    int referenceExposure = -1;
    // The 16-bit merge calls fuseExposures only for Fusion; this default takes the weighted-mean
    // path.
    KorvoHDRMergeOptions::Method method = KorvoHDRMergeOptions::WeightedMean;
    KorvoHDRMergeOptions::AlignModel alignModel = KorvoHDRMergeOptions::Translation;
};

KorvoHDRMergeOptions::KorvoHDRMergeOptions() : d(new KorvoHDRMergeOptionsData) {}

// Method, alignment model, ghost removal and reference exposure keep their defaults here.
KorvoHDRMergeOptions::KorvoHDRMergeOptions(bool useGpu, bool alignImages)
    : d(new KorvoHDRMergeOptionsData)
{
    d->useGpu = useGpu;
    d->alignImages = alignImages;
}

KorvoHDRMergeOptions::KorvoHDRMergeOptions(const KorvoHDRMergeOptions& other) = default;
KorvoHDRMergeOptions& KorvoHDRMergeOptions::operator=(const KorvoHDRMergeOptions& other) = default;
KorvoHDRMergeOptions::~KorvoHDRMergeOptions() = default;

bool KorvoHDRMergeOptions::useGpu() const { return d->useGpu; }
void KorvoHDRMergeOptions::setUseGpu(bool on) { d->useGpu = on; }
bool KorvoHDRMergeOptions::alignImages() const { return d->alignImages; }
void KorvoHDRMergeOptions::setAlignImages(bool on) { d->alignImages = on; }
bool KorvoHDRMergeOptions::deghost() const { return d->deghost; }
void KorvoHDRMergeOptions::setDeghost(bool on) { d->deghost = on; }
int KorvoHDRMergeOptions::referenceExposure() const { return d->referenceExposure; }
void KorvoHDRMergeOptions::setReferenceExposure(int index) { d->referenceExposure = index; }
KorvoHDRMergeOptions::Method KorvoHDRMergeOptions::method() const { return d->method; }
void KorvoHDRMergeOptions::setMethod(Method method) { d->method = method; }
KorvoHDRMergeOptions::AlignModel KorvoHDRMergeOptions::alignModel() const { return d->alignModel; }
void KorvoHDRMergeOptions::setAlignModel(AlignModel model) { d->alignModel = model; }

// Field by field, so two separately built options with the same settings compare equal.
bool KorvoHDRMergeOptions::operator==(const KorvoHDRMergeOptions& other) const
{
    return d->useGpu == other.d->useGpu && d->alignImages == other.d->alignImages
           && d->deghost == other.d->deghost
           && d->referenceExposure == other.d->referenceExposure
           && d->method == other.d->method && d->alignModel == other.d->alignModel;
}
