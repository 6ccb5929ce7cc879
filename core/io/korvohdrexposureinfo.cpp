/*
 * Holds one picture's exposure metadata in a shared data block and turns a bracket of such records
 * into relative exposures and a darkest-to-brightest order. fromFile tries the raw reader first
 * and falls back to the general metadata reader, then stamps the path; fromData goes straight to
 * the data reader. Unknown numbers are NaN and the has* methods test for that, so each derived
 * value checks them first. relativeExposures refuses a bracket in which a frame lacks an exposure
 * time, or in which ISO or f-number is known for only some frames; darkestToBrightest sorts on its
 * result and keeps the given order when it refuses.
 */
#include "KorvoHDRExposureInfo.h"

#include "core/io/exif_exposure.h"
#include "core/raw/raw_frame.h"

#include <QtCore/QSharedData>

#include <algorithm>
#include <cmath>
#include <numeric>

// The fields of one record: each number starts as NaN, the unknown, while the strings start empty
// and the capture time invalid.
class KorvoHDRExposureInfoData : public QSharedData
{
public:
    QString fileName;
    // NaN stands for unknown.
    double exposureTime = std::nan("");
    double fNumber = std::nan("");
    double iso = std::nan("");
    double exposureBias = std::nan("");
    QDateTime captureTime;
    QString make;
    QString model;
    QString lens;
    QString software;
};

// A default record has every value unknown, so isNull() is true for it.
KorvoHDRExposureInfo::KorvoHDRExposureInfo() : d(new KorvoHDRExposureInfoData) {}
KorvoHDRExposureInfo::KorvoHDRExposureInfo(const KorvoHDRExposureInfo& other) = default;
KorvoHDRExposureInfo& KorvoHDRExposureInfo::operator=(const KorvoHDRExposureInfo& other) = default;
KorvoHDRExposureInfo::~KorvoHDRExposureInfo() = default;

KorvoHDRExposureInfo KorvoHDRExposureInfo::fromFile(const QString& path, QString* error)
{
    // The raw reader fills this record in place. When that reader fails, the whole record is
    // replaced by the fallback reader's, so nothing half-filled is kept, and only the fallback
    // receives `error`.
    KorvoHDRExposureInfo info;
    // Camera raw files: LibRaw knows every raw format's metadata (Exiv2 not all).
    if (!korvohdr::readRawExposure(path, info))
        info = readExposureInfoFromFile(path, error);
    info.setFileName(path);
    return info;
}

KorvoHDRExposureInfo KorvoHDRExposureInfo::fromData(const QByteArray& data, const QString& name,
                                                    QString* error)
{
    // Bytes in memory are not offered to the raw reader; they go straight to the data reader.
    KorvoHDRExposureInfo info = readExposureInfoFromData(data, name, error);
    info.setFileName(name);
    return info;
}

QString KorvoHDRExposureInfo::fileName() const { return d->fileName; }
void KorvoHDRExposureInfo::setFileName(const QString& fileName) { d->fileName = fileName; }

// Software and the file name do not count, so a record holding only those is still null.
bool KorvoHDRExposureInfo::isNull() const
{
    return !hasExposureTime() && !hasFNumber() && !hasIso() && !hasExposureBias()
           && !hasCaptureTime() && d->make.isEmpty() && d->model.isEmpty() && d->lens.isEmpty();
}

bool KorvoHDRExposureInfo::hasExposureTime() const { return !std::isnan(d->exposureTime); }
double KorvoHDRExposureInfo::exposureTime() const { return d->exposureTime; }
void KorvoHDRExposureInfo::setExposureTime(double seconds) { d->exposureTime = seconds; }
bool KorvoHDRExposureInfo::hasFNumber() const { return !std::isnan(d->fNumber); }
double KorvoHDRExposureInfo::fNumber() const { return d->fNumber; }
void KorvoHDRExposureInfo::setFNumber(double fNumber) { d->fNumber = fNumber; }
bool KorvoHDRExposureInfo::hasIso() const { return !std::isnan(d->iso); }
double KorvoHDRExposureInfo::iso() const { return d->iso; }
void KorvoHDRExposureInfo::setIso(double iso) { d->iso = iso; }
bool KorvoHDRExposureInfo::hasExposureBias() const { return !std::isnan(d->exposureBias); }
double KorvoHDRExposureInfo::exposureBias() const { return d->exposureBias; }
void KorvoHDRExposureInfo::setExposureBias(double ev) { d->exposureBias = ev; }
bool KorvoHDRExposureInfo::hasCaptureTime() const { return d->captureTime.isValid(); }
QDateTime KorvoHDRExposureInfo::captureTime() const { return d->captureTime; }
void KorvoHDRExposureInfo::setCaptureTime(const QDateTime& time) { d->captureTime = time; }
QString KorvoHDRExposureInfo::make() const { return d->make; }
void KorvoHDRExposureInfo::setMake(const QString& make) { d->make = make; }
QString KorvoHDRExposureInfo::model() const { return d->model; }
void KorvoHDRExposureInfo::setModel(const QString& model) { d->model = model; }
QString KorvoHDRExposureInfo::lens() const { return d->lens; }
void KorvoHDRExposureInfo::setLens(const QString& lens) { d->lens = lens; }
QString KorvoHDRExposureInfo::software() const { return d->software; }
void KorvoHDRExposureInfo::setSoftware(const QString& software) { d->software = software; }

bool KorvoHDRExposureInfo::hasRelativeExposure() const { return hasExposureTime(); }

// Time x ISO / N², with an unknown ISO or f-number counted as 1; relativeExposures allows that
// only when the value is unknown for every frame. Example: 1/100 s at ISO 200 and f/4 gives 0.01 x
// 200 / 16 = 0.125.
double KorvoHDRExposureInfo::relativeExposure() const
{
    if (!hasExposureTime())
        return std::nan("");
    const double iso = hasIso() ? d->iso : 1.0;
    const double n = hasFNumber() ? d->fNumber : 1.0;
    return d->exposureTime * iso / (n * n);
}

// EV at ISO 100: log2(N²/t) minus log2(ISO/100). Example: f/8 at 1/125 s and ISO 100 gives 6 +
// 6.97, about 12.97; ISO 400 would lower that by 2.
double KorvoHDRExposureInfo::exposureValue() const
{
    if (!hasExposureTime())
        return std::nan("");
    double ev = -std::log2(d->exposureTime);
    if (hasFNumber())
        ev += 2.0 * std::log2(d->fNumber);
    if (hasIso())
        ev -= std::log2(d->iso / 100.0);
    return ev;
}

namespace {

// A frame without a file name is named by its one-based place in the bracket.
QString nameOf(const KorvoHDRExposureInfo& info, int index)
{
    return info.fileName().isEmpty() ? QStringLiteral("exposure %1").arg(index + 1) : info.fileName();
}

} // namespace

QList<double> KorvoHDRExposureInfo::relativeExposures(const QList<KorvoHDRExposureInfo>& bracket,
                                                      QString* reason)
{
    // Sets the reason when one is asked for and returns an empty list, the sign of refusal that
    // darkestToBrightest checks by comparing sizes.
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return QList<double>();
    };
    // Every frame must have an exposure time; the first frame that lacks one is named.
    for (int i = 0; i < bracket.size(); ++i) {
        if (!bracket[i].hasExposureTime())
            return refuse(QStringLiteral("%1 carries no exposure time").arg(nameOf(bracket[i], i)));
    }
    // A value known for some frames only cannot be told from a change of
    // exposure; one unknown for all frames is taken as the same for all.
    const auto mixed = [&](bool (KorvoHDRExposureInfo::*has)() const, const QString& what) -> QString {
        // For an empty bracket, value(0) gives a default record and the loop never runs, so an
        // empty bracket passes both checks and yields an empty list with the reason cleared.
        const bool first = (bracket.value(0).*has)();
        for (int i = 1; i < bracket.size(); ++i) {
            if ((bracket[i].*has)() != first) {
                // The frame named is the one lacking the value. If ISO is known for frames 0 and 1
                // but not 2, frame 2 is named; if it is known only for frame 1, frame 0 is named.
                const int missing = first ? i : 0;
                return QStringLiteral("%1 carries no %2 while others do")
                    .arg(nameOf(bracket[missing], missing), what);
            }
        }
        return QString();
    };
    // Both checks run, but ISO is reported first, so a bracket that fails both checks names the
    // ISO.
    for (const QString& why : {mixed(&KorvoHDRExposureInfo::hasIso, QStringLiteral("ISO")),
                               mixed(&KorvoHDRExposureInfo::hasFNumber, QStringLiteral("f-number"))}) {
        if (!why.isEmpty())
            return refuse(why);
    }
    QList<double> exposures;
    for (const KorvoHDRExposureInfo& info : bracket)
        exposures.append(info.relativeExposure());
    // The reason is cleared only on success, so an empty reason marks a usable result.
    if (reason)
        reason->clear();
    return exposures;
}

QList<int> KorvoHDRExposureInfo::darkestToBrightest(const QList<KorvoHDRExposureInfo>& bracket,
                                                    QString* reason)
{
    // Starts as 0..n-1, which is returned unsorted when relativeExposures refuses.
    QList<int> order(bracket.size());
    std::iota(order.begin(), order.end(), 0);
    const QList<double> exposures = relativeExposures(bracket, reason);
    // A refusal gives an empty list, whose size differs from the bracket's; an empty bracket
    // matches and returns an empty order.
    if (exposures.size() != bracket.size())
        return order;
    // The sort is stable, so frames of equal exposure keep their given order: exposures 0.5,
    // 0.125, 0.5 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return exposures[a] < exposures[b]; });
    return order;
}

// Compares the fields themselves rather than the data blocks, so two records made separately with
// the same values are equal.
bool KorvoHDRExposureInfo::operator==(const KorvoHDRExposureInfo& other) const
{
    // NaN marks an unknown: two unknowns are equal.
    const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    return d->fileName == other.d->fileName && same(d->exposureTime, other.d->exposureTime)
           && same(d->fNumber, other.d->fNumber) && same(d->iso, other.d->iso)
           && same(d->exposureBias, other.d->exposureBias) && d->captureTime == other.d->captureTime
           && d->make == other.d->make && d->model == other.d->model && d->lens == other.d->lens
           && d->software == other.d->software;
}
