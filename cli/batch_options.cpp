#include "cli/batch_options.h"

#include <KorvoHDRImageFile.h>

namespace {

QString takeValue(const QStringList& args, int& i, QString& value)
{
    if (i + 1 >= args.size())
        return QStringLiteral("%1 needs a value").arg(args[i]);
    value = args[++i];
    return QString();
}

QString takeNumber(const QStringList& args, int& i, double low, double high, double& value)
{
    const QString option = args[i];
    QString text;
    QString problem = takeValue(args, i, text);
    if (!problem.isEmpty())
        return problem;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !(v >= low && v <= high))
        return QStringLiteral("%1 takes a number from %2 to %3, not '%4'")
            .arg(option).arg(low).arg(high).arg(text);
    value = v;
    return QString();
}

QString takeWhole(const QStringList& args, int& i, int low, int high, int& value)
{
    const QString option = args[i];
    double v = 0;
    const QString problem = takeNumber(args, i, low, high, v);
    if (!problem.isEmpty())
        return problem;
    if (v != double(int(v)))
        return QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'")
            .arg(option).arg(low).arg(high).arg(args[i]);
    value = int(v);
    return QString();
}

} // namespace

QString parseBatchArguments(const QStringList& args, BatchOptions& o)
{
    bool onlyInputs = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        QString problem;
        if (onlyInputs || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            o.inputs.append(a);
        } else if (a == QLatin1String("--")) {
            onlyInputs = true;
        } else if (a == QLatin1String("--align")) {
            o.align = true;
        } else if (a == QLatin1String("--deghost")) {
            o.deghost = true;
        } else if (a == QLatin1String("--overwrite")) {
            o.overwrite = true;
        } else if (a == QLatin1String("--dry-run")) {
            o.dryRun = true;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--gap")) {
            problem = takeNumber(args, i, 0, 86400 * 365.0, o.gapSeconds);
        } else if (a == QLatin1String("--count")) {
            problem = takeWhole(args, i, 2, 5, o.count);
        } else if (a == QLatin1String("--quality")) {
            problem = takeWhole(args, i, 0, 100, o.quality);
        } else if (a == QLatin1String("--depth")) {
            problem = takeWhole(args, i, 8, 16, o.depth);
            if (problem.isEmpty() && o.depth != 8 && o.depth != 16)
                problem = QStringLiteral("--depth takes 8 or 16, not '%1'").arg(args[i]);
        } else if (a == QLatin1String("--format")) {
            problem = takeValue(args, i, o.format);
            o.format = o.format.toLower();
            if (problem.isEmpty() && o.format == QLatin1String("tiff"))
                o.format = QStringLiteral("tif");
            if (problem.isEmpty() && o.format != QLatin1String("jpg")
                && o.format != QLatin1String("png") && o.format != QLatin1String("tif"))
                problem = QStringLiteral("--format takes jpg, png or tif, not '%1'").arg(o.format);
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            problem = takeValue(args, i, o.outputDir);
        } else {
            problem = QStringLiteral("unknown option '%1' for batch").arg(a);
        }
        if (!problem.isEmpty())
            return problem;
    }
    if (o.outputDir.isEmpty())
        return QStringLiteral("batch needs -o OUTDIR");
    if (o.inputs.isEmpty())
        return QStringLiteral("batch needs the files or folders to work on");
    if (!KorvoHDRImageFile::canWrite(QStringLiteral("x.") + o.format, o.depth))
        return QStringLiteral("--depth %1 cannot be written as %2 (16 bits: png or tif)")
            .arg(o.depth).arg(o.format);
    return QString();
}
