#ifndef KORVOHDR_TESTS_REAL_BRACKETS_H
#define KORVOHDR_TESTS_REAL_BRACKETS_H

// The real bracketed photographs kept beside the project (KORVOHDR_BRACKETS_DIR),
// one folder a set, exposures named in order from darkest to brightest. Tests
// that use them skip when the folder is absent.

#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

inline QDir realBracketsRoot()
{
    return QDir(QStringLiteral(KORVOHDR_BRACKETS_DIR));
}

// The names of the sets, empty when the folder is absent.
inline QStringList realBracketSets()
{
    const QDir root = realBracketsRoot();
    return root.exists() ? root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name) : QStringList();
}

// The paths of a set's exposures under `root`, in bracket order.
inline QStringList realBracketFilesIn(const QDir& root, const QString& set)
{
    const QDir folder(root.filePath(set));
    QStringList paths;
    for (const QString& name : folder.entryList(
             {QStringLiteral("*.jpg"), QStringLiteral("*.JPG"), QStringLiteral("*.jpeg"),
              QStringLiteral("*.png")}, QDir::Files, QDir::Name))
        paths.append(folder.filePath(name));
    return paths;
}

// The paths of a set's exposures, in bracket order.
inline QStringList realBracketFiles(const QString& set)
{
    return realBracketFilesIn(realBracketsRoot(), set);
}

// A set's exposures as decoded; with a valid `maxSize`, each cut to a centred
// rectangle of at most that size, so that slow reference code stays quick.
// A picture that cannot be read comes back null.
inline QList<QImage> readRealBracket(const QString& set, const QSize& maxSize = QSize())
{
    QList<QImage> exposures;
    for (const QString& path : realBracketFiles(set)) {
        QImageReader reader(path);
        if (maxSize.isValid()) {
            const QSize full = reader.size();
            const QSize cut(qMin(full.width(), maxSize.width()), qMin(full.height(), maxSize.height()));
            reader.setClipRect(QRect(QPoint((full.width() - cut.width()) / 2,
                                            (full.height() - cut.height()) / 2), cut));
        }
        exposures.append(reader.read());
    }
    return exposures;
}

#endif // KORVOHDR_TESTS_REAL_BRACKETS_H
