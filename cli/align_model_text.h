#ifndef KORVOHDR_ALIGN_MODEL_TEXT_H
#define KORVOHDR_ALIGN_MODEL_TEXT_H

// The alignment model as the command line spells it, and the transforms of a
// report as JSON: per exposure the nine numbers, row by row, of the matrix M
// with (x', y', w') = M (x, y, 1) mapping a point of the result to the point
// (x' / w', y' / w') of that exposure.

#include <KorvoHDRMergeOptions.h>
#include <KorvoHDRMergeReport.h>

#include <QtCore/QJsonArray>
#include <QtCore/QString>

inline bool parseAlignModel(const QString& text, KorvoHDRMergeOptions::AlignModel& model)
{
    if (text == QLatin1String("translation"))
        model = KorvoHDRMergeOptions::Translation;
    else if (text == QLatin1String("similarity"))
        model = KorvoHDRMergeOptions::Similarity;
    else if (text == QLatin1String("homography"))
        model = KorvoHDRMergeOptions::Homography;
    else
        return false;
    return true;
}

inline QString alignModelName(KorvoHDRMergeOptions::AlignModel model)
{
    switch (model) {
    case KorvoHDRMergeOptions::Similarity: return QStringLiteral("similarity");
    case KorvoHDRMergeOptions::Homography: return QStringLiteral("homography");
    default: return QStringLiteral("translation");
    }
}

inline QString alignModelProblem(const QString& text)
{
    return QStringLiteral("--align-model takes translation, similarity or homography, not '%1'")
        .arg(text);
}

// The report's transforms, or the offsets' translations where it has none.
inline QJsonArray transformsJson(const KorvoHDRMergeReport& report)
{
    QJsonArray all;
    const QList<QTransform> transforms = report.transforms();
    const QList<QPoint> offsets = report.offsets();
    for (int k = 0; k < offsets.size(); ++k) {
        const QTransform t = k < transforms.size()
            ? transforms[k]
            : QTransform::fromTranslate(-offsets[k].x(), -offsets[k].y());
        // QTransform maps row vectors: its matrix is M transposed.
        all.append(QJsonArray{t.m11(), t.m21(), t.m31(), t.m12(), t.m22(), t.m32(), t.m13(),
                              t.m23(), t.m33()});
    }
    return all;
}

#endif // KORVOHDR_ALIGN_MODEL_TEXT_H
