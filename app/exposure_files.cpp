#include "exposure_files.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QtMath>
#include <QtGui/QImageReader>

#include <algorithm>

namespace {

// Qt refuses pictures above 128 MB decoded; a 100-megapixel exposure decodes to 400 MB.
constexpr int kReadLimitMegabytes = 1024;

QString tr(const char* text)
{
    return QCoreApplication::translate("ExposureFiles", text);
}

double sampledLightness(const QImage& image)
{
    const int stepsX = qMin(image.width(), 96);
    const int stepsY = qMin(image.height(), 96);
    if (stepsX == 0 || stepsY == 0)
        return 0.0;
    double sum = 0.0;
    for (int j = 0; j < stepsY; ++j) {
        const int y = int((j + 0.5) * image.height() / stepsY);
        for (int i = 0; i < stepsX; ++i) {
            const QRgb c = image.pixel(int((i + 0.5) * image.width() / stepsX), y);
            sum += (11 * qRed(c) + 16 * qGreen(c) + 5 * qBlue(c)) / 32.0;
        }
    }
    return sum / (double(stepsX) * stepsY);
}

struct ReadOutcome
{
    Exposure exposure;
    QString error;
};

ReadOutcome readOne(const QString& path)
{
    ReadOutcome out;
    out.exposure.path = path;
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo(path).isFile()) {
        out.error = tr("%1: no such file").arg(shown);
        return out;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (!reader.read(&out.exposure.image)) {
        out.error = tr("%1: cannot read the picture (%2)").arg(shown, reader.errorString());
        return out;
    }
    out.exposure.meanLightness = sampledLightness(out.exposure.image);
    return out;
}

} // namespace

bool readExposures(const QStringList& paths, QList<Exposure>& exposures, QString& error)
{
    static const bool limitRaised = (QImageReader::setAllocationLimit(kReadLimitMegabytes), true);
    Q_UNUSED(limitRaised);
    // Decoding dominates opening a bracket; the exposures are decoded side by side.
    const QList<ReadOutcome> outcomes = QtConcurrent::blockingMapped<QList<ReadOutcome>>(paths, readOne);
    for (const ReadOutcome& outcome : outcomes) {
        if (!outcome.error.isEmpty()) {
            error = outcome.error;
            return false;
        }
    }
    exposures.clear();
    for (const ReadOutcome& outcome : outcomes)
        exposures << outcome.exposure;
    return true;
}

void sortDarkestFirst(QList<Exposure>& exposures)
{
    const bool timesKnown = std::all_of(exposures.cbegin(), exposures.cend(),
                                        [](const Exposure& e) { return e.exposureSeconds > 0.0; });
    std::stable_sort(exposures.begin(), exposures.end(), [timesKnown](const Exposure& a, const Exposure& b) {
        return timesKnown ? a.exposureSeconds < b.exposureSeconds : a.meanLightness < b.meanLightness;
    });
}

QString shutterText(double seconds)
{
    if (seconds <= 0.0)
        return QString();
    if (seconds < 0.5)
        return QStringLiteral("1/%1 s").arg(qRound(1.0 / seconds));
    return QStringLiteral("%1 s").arg(seconds, 0, 'g', 3);
}

QString evText(double seconds, double referenceSeconds)
{
    if (seconds <= 0.0 || referenceSeconds <= 0.0)
        return QString();
    const double ev = std::log2(seconds / referenceSeconds);
    return QStringLiteral("%1%2 EV").arg(ev >= 0.0 ? QStringLiteral("+") : QString()).arg(ev, 0, 'f', 1);
}
