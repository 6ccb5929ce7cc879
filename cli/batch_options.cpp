/*
 * Parses the batch arguments into BatchOptions in one pass and stops at the first problem,
 * returning it as text; an empty string means success. Options with values accept either the next
 * argument or an inline value split off by splitOption. takeNumber and takeWhole add range and
 * whole-number checks on top of takeValue. Rules that involve several options are checked after
 * the loop, so the order of the arguments does not matter for them.
 */
#include "cli/batch_options.h"

#include "cli/merge_method.h"
#include "cli/align_model_text.h"
#include "cli/option_text.h"

#include <KorvoHDRImageFile.h>

namespace {

// Advances i past the value only when the value is the next argument, so the caller's loop resumes
// after it; an inline value leaves i where it is.
QString takeValue(const QStringList& args, int& i, const Option& option, QString& value)
{
    if (option.hasInlineValue) {
        value = option.inlineValue;
        return QString();
    }
    if (i + 1 >= args.size())
        return QStringLiteral("%1 needs a value").arg(option.name);
    value = args[++i];
    return QString();
}

QString takeNumber(const QStringList& args, int& i, const Option& option, double low, double high,
                   double& value, QString& text)
{
    QString problem = takeValue(args, i, option, text);
    if (!problem.isEmpty())
        return problem;
    bool ok = false;
    const double v = text.toDouble(&ok);
    // The negated range test also refuses NaN, because every comparison with NaN is false.
    if (!ok || !(v >= low && v <= high))
        return QStringLiteral("%1 takes a number from %2 to %3, not '%4'")
            .arg(option.name).arg(low).arg(high).arg(text);
    value = v;
    return QString();
}

QString takeWhole(const QStringList& args, int& i, const Option& option, int low, int high,
                  int& value, QString& text)
{
    double v = 0;
    const QString problem = takeNumber(args, i, option, low, high, v, text);
    if (!problem.isEmpty())
        return problem;
    // The range is checked first, so int(v) cannot overflow. For example, --count 3.5 passes the
    // range 2 to 9 but is refused here, while 3.0 gives 3.
    if (v != double(int(v)))
        return QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'")
            .arg(option.name).arg(low).arg(high).arg(text);
    value = int(v);
    return QString();
}

} // namespace

QString parseBatchArguments(const QStringList& args, BatchOptions& o)
{
    // Set by "--", after which arguments that begin with a dash, such as a file named "-x", are
    // taken as inputs.
    bool onlyInputs = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        const Option opt = splitOption(a);
        QString problem;
        QString text;
        // A lone "-" is an input rather than an option.
        if (onlyInputs || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            o.inputs.append(a);
        } else if (a == QLatin1String("--")) {
            onlyInputs = true;
        } else if (a == QLatin1String("--align")) {
            o.align = true;
        } else if (opt.name == QLatin1String("--method")) {
            problem = takeValue(args, i, opt, text);
            if (problem.isEmpty() && !parseMergeMethod(text, o.fusion))
                problem = QStringLiteral("--method takes mean or fusion, not '%1'").arg(text);
        } else if (opt.name == QLatin1String("--align-model")) {
            problem = takeValue(args, i, opt, text);
            if (problem.isEmpty() && !parseAlignModel(text, o.alignModel))
                problem = alignModelProblem(text);
            // Choosing a model turns alignment on, so --align need not be given as well.
            o.align = true;
        } else if (a == QLatin1String("--deghost")) {
            o.deghost = true;
        } else if (a == QLatin1String("--overwrite")) {
            o.overwrite = true;
        } else if (a == QLatin1String("--dry-run")) {
            o.dryRun = true;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (opt.name == QLatin1String("--gap")) {
            // From zero up to a year, in seconds.
            problem = takeNumber(args, i, opt, 0, 86400 * 365.0, o.gapSeconds, text);
        } else if (opt.name == QLatin1String("--count")) {
            problem = takeWhole(args, i, opt, 2, 9, o.count, text);
        } else if (opt.name == QLatin1String("--quality")) {
            problem = takeWhole(args, i, opt, 0, 100, o.quality, text);
        } else if (opt.name == QLatin1String("--depth")) {
            problem = takeWhole(args, i, opt, 8, 16, o.depth, text);
            // takeWhole accepts 8 to 16, so a value such as 12 passes it and is refused here with
            // the narrower message.
            if (problem.isEmpty() && o.depth != 8 && o.depth != 16)
                problem = QStringLiteral("--depth takes 8 or 16, not '%1'").arg(text);
        } else if (opt.name == QLatin1String("--compression")) {
            problem = takeValue(args, i, opt, text);
            if (problem.isEmpty() && !parseCompression(text, o.compression))
                problem = compressionProblem(text);
        } else if (opt.name == QLatin1String("--format")) {
            problem = takeValue(args, i, opt, o.format);
            // Lowercased before the checks, so "PNG" is accepted and "TIFF" becomes "tif"; an
            // error message shows the lowercased text.
            o.format = o.format.toLower();
            if (problem.isEmpty() && o.format == QLatin1String("tiff"))
                o.format = QStringLiteral("tif");
            if (problem.isEmpty() && o.format != QLatin1String("jpg") && o.format != QLatin1String("png")
                && o.format != QLatin1String("tif") && o.format != QLatin1String("dng"))
                problem = QStringLiteral("--format takes jpg, png, tif or dng, not '%1'").arg(o.format);
        } else if (opt.name == QLatin1String("-o") || opt.name == QLatin1String("--output")) {
            problem = takeValue(args, i, opt, o.outputDir);
        } else {
            problem = QStringLiteral("unknown option '%1' for batch").arg(a);
        }
        // The first problem ends parsing, and later arguments are not looked at.
        if (!problem.isEmpty())
            return problem;
    }
    // The required values are checked only after the loop, so -o may come before or after the
    // inputs.
    if (o.outputDir.isEmpty())
        return QStringLiteral("batch needs -o OUTDIR");
    if (o.inputs.isEmpty())
        return QStringLiteral("batch needs the files or folders to work on");
    // Ghost removal works on pictures; a DNG is merged from the mosaics.
    if (o.format == QLatin1String("dng") && o.deghost)
        return QStringLiteral("--deghost works on pictures; --format dng merges raw frames without it");
    // A DNG (raw frames merged as mosaics) holds its own 16-bit photosites.
    if (o.format != QLatin1String("dng") && !KorvoHDRImageFile::canWrite(QStringLiteral("x.") + o.format, o.depth))
        return QStringLiteral("--depth %1 cannot be written as %2 (16 bits: png or tif)")
            .arg(o.depth).arg(o.format);
    return QString();
}
