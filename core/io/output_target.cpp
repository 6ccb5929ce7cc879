/*
 * Checks an output path before anything is written. It must not be any input, judged by device and
 * inode or by cleaned absolute path, and must not itself be a symbolic link. checkOutputTarget
 * fills an OutputTargetCheck, and outputTargetMessage turns that result into refusal text.
 */
#include "core/io/output_target.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

namespace {

// False whenever other cannot be stat'd, such as a missing input, so only the path comparison can
// match it then.
bool sameInode(const struct stat& a, const QString& other)
{
    struct stat b;
    return ::stat(QFile::encodeName(other).constData(), &b) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

OutputTargetCheck checkOutputTarget(const QString& output, const QStringList& inputs)
{
    OutputTargetCheck check;
    const QByteArray name = QFile::encodeName(output);
    struct stat own;
    // lstat looks at the name itself, while stat below follows a link to the file it designates.
    const bool named = ::lstat(name.constData(), &own) == 0;
    struct stat designated;
    // False for a missing output or a dangling link, and then only cleaned paths are compared.
    const bool exists = ::stat(name.constData(), &designated) == 0;
    const QString absolute = cleanAbsolute(output);
    for (const QString& input : inputs) {
        // The input test runs before the link test, so a link pointing at an input reports Input.
        // For example, "dir/../a.jpg" matches input "a.jpg" by path alone.
        if ((exists && sameInode(designated, input)) || cleanAbsolute(input) == absolute) {
            check.problem = OutputTargetProblem::Input;
            check.input = input;
            return check;
        }
    }
    if (named && S_ISLNK(own.st_mode)) {
        // QSaveFile and most writers follow a link and write its target,
        // wherever it lies; a dangling link would create a file elsewhere.
        check.problem = OutputTargetProblem::Link;
        check.linkTarget = QFileInfo(output).symLinkTarget();
    }
    return check;
}

QString outputTargetMessage(const QString& output, const OutputTargetCheck& check)
{
    switch (check.problem) {
    case OutputTargetProblem::None:
        break;
    case OutputTargetProblem::Link:
        return QStringLiteral("%1: is a symbolic link (to %2); korvohdr never writes through a link")
            .arg(output, check.linkTarget);
    case OutputTargetProblem::Input:
        return QStringLiteral("%1: is also one of the exposures (%2); korvohdr never writes over "
                              "an input")
            .arg(output, check.input);
    }
    // Reached only for None, giving an empty message.
    return QString();
}
