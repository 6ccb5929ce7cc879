#include "cli/camera_bracket.h"

#include "cli/concurrent_jobs.h"
#include "cli/lightness_order.h"

#include <KorvoHDRImageFile.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtGui/QColorSpace>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// EV of each exposure above the darkest, NaN where the bracket cannot be compared.
QList<double> evAboveDarkest(const QList<KorvoHDRExposureInfo>& exposures)
{
    const QList<double> relative = KorvoHDRExposureInfo::relativeExposures(exposures);
    QList<double> ev(exposures.size(), std::nan(""));
    if (relative.size() != exposures.size() || relative.isEmpty())
        return ev;
    const double darkest = *std::min_element(relative.cbegin(), relative.cend());
    for (int k = 0; k < relative.size(); ++k)
        ev[k] = std::log2(relative[k] / darkest);
    return ev;
}

QString shutterText(double seconds)
{
    // Photographers write fractions below a second as 1/N.
    if (seconds < 0.3) {
        const double denominator = 1.0 / seconds;
        if (std::abs(denominator - std::round(denominator)) < 0.05 * denominator)
            return QStringLiteral("1/%1 s").arg(std::llround(denominator));
    }
    return QStringLiteral("%1 s").arg(seconds, 0, 'g', 3);
}

// Converts exposures whose profile differs from the first one's, so that the
// merge averages values of one colour space. Pictures without a profile are
// taken as sRGB, the space such files are shown in.
void unifyColourSpaces(CameraBracket& bracket)
{
    if (bracket.images.isEmpty())
        return;
    bool anyProfile = false;
    for (const QImage& image : bracket.images)
        anyProfile = anyProfile || image.colorSpace().isValid();
    if (!anyProfile)
        return;
    const QColorSpace first = bracket.images[0].colorSpace();
    const QColorSpace target = first.isValid() ? first : QColorSpace(QColorSpace::SRgb);
    QStringList converted;
    for (int k = 1; k < bracket.images.size(); ++k) {
        QImage& image = bracket.images[k];
        if (image.colorSpace() == first)
            continue;
        if (!image.colorSpace().isValid())
            image.setColorSpace(QColorSpace(QColorSpace::SRgb));
        image.convertToColorSpace(target);
        if (!first.isValid())
            image.setColorSpace(QColorSpace());
        converted.append(bracket.paths[k]);
    }
    if (!converted.isEmpty()) {
        const QString name = target.description().isEmpty() ? QStringLiteral("sRGB") : target.description();
        bracket.colourNote = QStringLiteral("converted %1 to the colour profile of %2 (%3)")
                                 .arg(converted.join(QStringLiteral(", ")), bracket.paths[0], name);
    }
}

QList<int> largestFirst(const QStringList& paths)
{
    QList<qint64> sizes;
    for (const QString& path : paths)
        sizes.append(QFileInfo(path).size());
    QList<int> order(paths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return sizes[a] > sizes[b]; });
    return order;
}

// A JPEG is decoded from its bytes in memory: pixels and EXIF then come from
// one read of the file. Other formats stream from the file (a 16-bit TIFF is
// large), as do files that cannot be read whole, whose error
// KorvoHDRImageFile::read names. With `aligning`, the exposure's part of the
// alignment is done as it is read.
void readExposure(const QString& path, int depth, bool aligning, QImage& image,
                  KorvoHDRExposureInfo& info, QString& error)
{
    QFile file(path);
    QByteArray data;
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
        const QByteArray start = file.peek(3);
        const bool jpeg = start.size() == 3 && uchar(start[0]) == 0xFF && uchar(start[1]) == 0xD8
                          && uchar(start[2]) == 0xFF;
        if (jpeg)
            data = file.readAll();
    }
    if (data.isEmpty() || data.size() != file.size()) {
        const bool read = aligning ? KorvoHDRImageFile::readPreparingAlignment(path, image, error, depth)
                                   : KorvoHDRImageFile::read(path, image, error, depth);
        if (read)
            info = KorvoHDRExposureInfo::fromFile(path);
        return;
    }
    const bool read = aligning
                          ? KorvoHDRImageFile::readDataPreparingAlignment(data, image, error, depth, path)
                          : KorvoHDRImageFile::readData(data, image, error, depth, path);
    if (read)
        info = KorvoHDRExposureInfo::fromData(data, path);
}

// EV above the darkest, unknown for all when the EXIF contradicts the pixels.
QList<double> shownEv(const CameraBracket& bracket)
{
    QList<double> ev = evAboveDarkest(bracket.exposures);
    if (bracket.exifContradicted)
        ev.fill(std::nan(""));
    return ev;
}

} // namespace

bool readCameraBracket(const QStringList& typedPaths, bool keepOrder, int depth,
                       CameraBracket& bracket, QString& error, bool prepareAlignment)
{
    const int n = int(typedPaths.size());
    std::vector<QImage> images(static_cast<size_t>(n));
    std::vector<KorvoHDRExposureInfo> infos(static_cast<size_t>(n));
    std::vector<QString> errors(static_cast<size_t>(n));
    // Decoding dominates: the exposures are read side by side, largest file
    // first, so that the one decoded alone at the end is the quickest.
    const QList<int> decodingOrder = largestFirst(typedPaths);
    korvohdrcli::forEachIndex(n, [&](int k) {
        const int i = decodingOrder[k];
        // While the other core still decodes, and the last decode would leave it idle.
        readExposure(typedPaths[i], depth, prepareAlignment, images[size_t(i)], infos[size_t(i)],
                     errors[size_t(i)]);
    });
    for (const QString& e : errors) {
        if (!e.isEmpty()) {
            error = e;
            return false;
        }
    }
    const QList<KorvoHDRExposureInfo> typed(infos.begin(), infos.end());
    QList<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (!keepOrder) {
        QString reason;
        order = KorvoHDRExposureInfo::darkestToBrightest(typed, &reason);
        // A bracket without any EXIF is the common case of exported or
        // generated pictures: nothing to explain there.
        bool anyTime = false;
        for (const KorvoHDRExposureInfo& info : typed)
            anyTime = anyTime || info.hasExposureTime();
        if (!reason.isEmpty() && anyTime)
            bracket.orderNote = QStringLiteral("keeping the order given: %1").arg(reason);
        if (reason.isEmpty()) {
            const QList<double> exposures = KorvoHDRExposureInfo::relativeExposures(typed);
            QList<double> ordered, lightness;
            QStringList names;
            for (int i : order) {
                ordered.append(exposures[i]);
                lightness.append(sampledLightness(images[size_t(i)]));
                names.append(typedPaths[i]);
            }
            const LightnessVerdict verdict = checkLightnessOrder(ordered, lightness, names);
            if (verdict.contradicted) {
                QList<int> byLightness;
                for (int k : verdict.order)
                    byLightness.append(order[k]);
                order = byLightness;
                bracket.orderNote = QStringLiteral("warning: ") + verdict.warning;
                bracket.exifContradicted = true;
            }
        }
    }
    for (int i : order) {
        bracket.paths.append(typedPaths[i]);
        bracket.exposures.append(typed[i]);
        bracket.images.append(images[size_t(i)]);
    }
    unifyColourSpaces(bracket);
    return true;
}

QJsonArray exposuresJson(const CameraBracket& bracket)
{
    const QList<double> ev = shownEv(bracket);
    const auto number = [](bool known, double v) { return known ? QJsonValue(v) : QJsonValue(); };
    QJsonArray array;
    for (int k = 0; k < bracket.exposures.size(); ++k) {
        const KorvoHDRExposureInfo& info = bracket.exposures[k];
        array.append(QJsonObject{
            {"file", bracket.paths[k]},
            {"exposure_time", number(info.hasExposureTime(), info.exposureTime())},
            {"f_number", number(info.hasFNumber(), info.fNumber())},
            {"iso", number(info.hasIso(), info.iso())},
            {"ev", number(!std::isnan(ev[k]), std::round(ev[k] * 100.0) / 100.0)},
        });
    }
    return array;
}

QString exposureSummary(const CameraBracket& bracket, int k)
{
    const KorvoHDRExposureInfo& info = bracket.exposures.value(k);
    const double ev = shownEv(bracket).value(k, std::nan(""));
    // A file without exposure data (a PNG, a scan) says nothing rather than a row of question marks.
    if (!info.hasExposureTime() && !info.hasFNumber() && !info.hasIso() && std::isnan(ev))
        return QString();
    const QString unknown = QStringLiteral("?");
    return QStringList{
        info.hasExposureTime() ? shutterText(info.exposureTime()) : unknown + QStringLiteral(" s"),
        QStringLiteral("f/") + (info.hasFNumber() ? QString::number(info.fNumber(), 'g', 3) : unknown),
        QStringLiteral("ISO ") + (info.hasIso() ? QString::number(info.iso(), 'g', 6) : unknown),
        (std::isnan(ev) ? unknown : QStringLiteral("%1%2").arg(ev >= 0 ? "+" : "").arg(ev, 0, 'f', 1))
            + QStringLiteral(" EV"),
    }.join(QStringLiteral("  "));
}
