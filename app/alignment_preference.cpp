#include "alignment_preference.h"

#include <QtCore/QSettings>

#include <cmath>

namespace {

const char kKey[] = "merge/alignModel";

} // namespace

KorvoHDRMergeOptions::AlignModel preferredAlignModel()
{
    const QString name = QSettings().value(QLatin1String(kKey), QStringLiteral("homography")).toString();
    if (name == QLatin1String("translation"))
        return KorvoHDRMergeOptions::Translation;
    if (name == QLatin1String("similarity"))
        return KorvoHDRMergeOptions::Similarity;
    return KorvoHDRMergeOptions::Homography;
}

void setPreferredAlignModel(KorvoHDRMergeOptions::AlignModel model)
{
    const char* name = model == KorvoHDRMergeOptions::Translation ? "translation"
                     : model == KorvoHDRMergeOptions::Similarity  ? "similarity"
                                                                   : "homography";
    QSettings().setValue(QLatin1String(kKey), QLatin1String(name));
}

double rotationDegreesOf(const QTransform& t)
{
    // How the result's x axis lies in the exposure: the turn of its content,
    // as `korvohdr generate --rotate` gives it.
    return std::atan2(t.m12() - t.m21(), t.m11() + t.m22()) * 180.0 / M_PI;
}

double scaleOf(const QTransform& t)
{
    // Content that looks larger in the exposure maps the result onto more of it.
    return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}
