/*
 * Turns the program's argument list into one CommandLine value. argumentsFromArgv decodes argv and
 * refuses a name that would not survive the round trip. parseCommandLine reads the command word
 * and walks the remaining arguments, with the small take helpers pulling and range-checking option
 * values. Every failure fills CommandLine::problem instead of returning a code, and parsing stops
 * at the first problem so the message names the earliest bad argument. The batch command hands its
 * arguments to parseBatchArguments instead.
 */
#include "cli/command_line.h"

#include "cli/escaped_bytes.h"
#include "cli/input_checks.h"
#include "cli/merge_method.h"
#include "cli/align_model_text.h"
#include "cli/option_text.h"

#include <KorvoHDRImageFile.h>

#include <QtCore/QFile>

namespace {

// Gives an option's value: the part joined to it when it carried one, leaving i alone, otherwise
// the next argument, advancing i so the caller's loop does not read that argument again as an
// option or input. An option that ends the list sets the problem and returns false.
bool takeValue(const QStringList& args, int& i, const Option& option, QString& value,
               CommandLine& cl)
{
    if (option.hasInlineValue) {
        value = option.inlineValue;
        return true;
    }
    if (i + 1 >= args.size()) {
        cl.problem = QStringLiteral("%1 needs a value").arg(option.name);
        return false;
    }
    value = args[++i];
    return true;
}

// Both ends of [low, high] are included; text that does not parse or lies outside, such as
// "--count 12" against 2..9, leaves value unchanged and sets a problem naming the allowed range.
bool takeInt(const QStringList& args, int& i, const Option& option, int low, int high,
             int& value, CommandLine& cl)
{
    QString text;
    if (!takeValue(args, i, option, text, cl))
        return false;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high) {
        cl.problem = QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'")
                         .arg(option.name).arg(low).arg(high).arg(text);
        return false;
    }
    value = v;
    return true;
}

bool takeDouble(const QStringList& args, int& i, const Option& option, double low, double high,
                double& value, CommandLine& cl)
{
    QString text;
    if (!takeValue(args, i, option, text, cl))
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Written negated so that a NaN, for which every comparison is false, also falls outside the
    // range.
    if (!ok || !(v >= low && v <= high)) {
        cl.problem = QStringLiteral("%1 takes a number from %2 to %3, not '%4'")
                         .arg(option.name).arg(low).arg(high).arg(text);
        return false;
    }
    value = v;
    return true;
}

// Accepts only the exact texts "8" and "16", so "08" is refused though it parses as 8. Unlike the
// other helpers it returns nothing; the caller's loop sees the problem field.
void takeDepth(const QStringList& args, int& i, const Option& option, CommandLine& cl)
{
    QString text;
    if (!takeValue(args, i, option, text, cl))
        return;
    if (text != QLatin1String("8") && text != QLatin1String("16"))
        cl.problem = QStringLiteral("--depth takes 8 or 16, not '%1'").arg(text);
    else
        cl.depth = text.toInt();
}

// The x is case-insensitive, so "1920X1080" gives 1920 by 1080; "1920x1080x3", a missing side or a
// side outside 1..20000 is refused and size keeps its value.
bool parseSize(const QString& text, QSize& size)
{
    const QStringList parts = text.toLower().split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW);
    const int h = parts[1].toInt(&okH);
    if (!okW || !okH || w < 1 || h < 1 || w > 20000 || h > 20000)
        return false;
    size = QSize(w, h);
    return true;
}

// "8G", "1500M", "1500MB", "2GiB"; a bare number is megabytes.
bool parseMemory(const QString& text, qint64& bytes)
{
    // Strips a byte suffix before the unit letter is read: "2GiB" becomes "2G", "1500MB" becomes
    // "1500M". A B right after a digit, as in "8B", stays and is then refused as an unknown unit.
    QString t = text.trimmed().toUpper();
    if (t.endsWith(QLatin1String("IB")))
        t.chop(2);
    else if (t.endsWith(QLatin1Char('B')) && t.size() > 1 && !t.at(t.size() - 2).isDigit())
        t.chop(1);
    qint64 unit = qint64(1) << 20;
    if (!t.isEmpty() && !t.back().isDigit()) {
        const QChar suffix = t.back();
        t.chop(1);
        if (suffix == QLatin1Char('K'))
            unit = qint64(1) << 10;
        else if (suffix == QLatin1Char('M'))
            unit = qint64(1) << 20;
        else if (suffix == QLatin1Char('G'))
            unit = qint64(1) << 30;
        else if (suffix == QLatin1Char('T'))
            unit = qint64(1) << 40;
        else
            return false;
    }
    bool ok = false;
    const qint64 value = t.toLongLong(&ok);
    // Dividing the limit rather than multiplying the value keeps value * unit from overflowing and
    // caps every size at 2^50 bytes: "1024T" passes, "1025T" is refused, as are zero and negative
    // sizes.
    if (!ok || value < 1 || value > (qint64(1) << 50) / unit)
        return false;
    bytes = value * unit;
    return true;
}

// The bare word "help" counts only when it stands where the command goes; see parseCommandLine.
bool isHelp(const QString& a)
{
    return a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("help");
}

} // namespace

QString versionText()
{
    return QStringLiteral("korvohdr %1\n").arg(QStringLiteral(KORVOHDR_VERSION));
}

// argv[0] is decoded too, so the program name stays at index 0 where parseCommandLine expects it.
// Only the first argument whose bytes change is reported; later ones are still decoded and
// appended, so the caller must check problem before using the list.
QStringList argumentsFromArgv(int argc, char* argv[], QString& problem)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        const QString decoded = QFile::decodeName(raw);
        // Encoding the decoded text must give back the very same bytes; any difference means the
        // text would name another file.
        if (problem.isEmpty() && QFile::encodeName(decoded) != raw)
            problem = QStringLiteral("%1: the name is not valid UTF-8, and korvohdr cannot use "
                                     "it without changing it; rename the file")
                          .arg(escapedBytes(raw));
        arguments.append(decoded);
    }
    return arguments;
}

// --count is described twice because generate and batch each take it with a different meaning.
QString usageText()
{
    return QStringLiteral(
        "Usage:\n"
        "  korvohdr merge [--align] [--align-model M] [--gpu] [--method mean|fusion]\n"
        "                 [--deghost [--reference K]] [--json] [--quality N] [--depth 8|16]\n"
        "                 [--compression fast|small] [--keep-order] [--max-memory SIZE]\n"
        "                 -o OUT IN1 IN2 [...]\n"
        "      Merges 2 to 9 exposures of one scene into OUT (format from its extension),\n"
        "      keeping the camera's metadata and colour profile.\n"
        "  korvohdr align [--align-model M] [--gpu] [--json] [--keep-order] [--max-memory SIZE]\n"
        "                 IN1 IN2 [...]\n"
        "      Prints the offset (and with --json the transform) that aligns each exposure onto\n"
        "      the first.\n"
        "  korvohdr generate [--size WxH] [--count N] [--seed S] [--shake P] [--moving M]\n"
        "                    [--rotate DEG] [--scale S] [--keystone K] [--raw] -o DIR\n"
        "      Writes a synthetic bracket (DIR/exposure_1.png ...) with known camera shake;\n"
        "      --raw writes raw frames (DIR/exposure_1.dng ..., twice the size in photosites).\n"
        "  korvohdr batch [--align] [--align-model M] [--method mean|fusion] [--deghost] [--gap S]\n"
        "                 [--count N] [--format jpg|png|tif|dng] [--depth 8|16] [--quality Q]\n"
        "                 [--compression fast|small] [--overwrite] [--dry-run] [--json] -o OUTDIR IN...\n"
        "      Groups the frames of files and folders into brackets and merges each into\n"
        "      OUTDIR/<first frame>_hdr.<format>; --dry-run only lists the brackets.\n"
        "  korvohdr --help | --version\n"
        "\n"
        "Options:\n"
        "  --align        align the exposures before merging\n"
        "  --align-model M  translation (whole pixels, the default), similarity (rotation,\n"
        "                 scale and sub-pixel shift) or homography (also perspective);\n"
        "                 implies --align\n"
        "  --gpu          run alignment and merge on the GPU (KORVOHDR_GPU_BACKEND=cuda|emulated)\n"
        "  --method M     mean: the weighted mean of the exposures (the default);\n"
        "                 fusion: exposure fusion, more local contrast and colour\n"
        "  --deghost      show what moved between exposures once, from one exposure\n"
        "  --reference K  the exposure (1 = first) moving regions show where it is well\n"
        "                 exposed (default: the middle one)\n"
        "  --json         print one JSON object instead of text\n"
        "  --quality N    0..100 for lossy output formats (default: the format's own)\n"
        "  --depth 8|16   bits per channel of the merged picture (16: PNG or TIFF)\n"
        "  --compression fast|small  PNG and TIFF: quick to write (the default) or\n"
        "                 smaller files that take several times as long\n"
        "  --keep-order   take the exposures as typed, not darkest to brightest by EXIF\n"
        "  --max-memory SIZE  memory the bracket may take, such as 8G or 1500M (a bare\n"
        "                 number is megabytes; default: the memory the machine has free)\n"
        "  -o, --output   the merged picture, or the folder of a generated bracket\n"
        "  --size WxH     size of a generated bracket (default 1200x800)\n"
        "  --count N      exposures of a generated bracket, 2..9 (default 3)\n"
        "  --seed S       scene and shake of a generated bracket (default 1)\n"
        "  --shake P      largest shake between neighbouring exposures, 0..16 (default 4)\n"
        "  --moving M     things that move through a generated bracket, 0..8 (default 0)\n"
        "  --rotate DEG   each generated exposure turned DEG degrees (-10..10) beyond the last\n"
        "  --scale S      each generated exposure S times (0.9..1.1) the size of the last\n"
        "  --keystone K   each generated exposure with K (-0.1..0.1) more horizontal perspective\n"
        "  --gap S        batch: seconds between captures that start a new bracket (default 300)\n"
        "  --count N      batch: frames without capture time are merged in runs of N\n"
        "  --overwrite    batch: replace outputs that exist (they are skipped otherwise)\n"
        "\n"
        "An option's value may follow it or be joined with '=' (--quality=90).\n"
        "\n"
        "Exit status: 0 success, 1 an input refused or unreadable (batch: a bracket failed),\n"
        "2 a usage error.\n");
}

// Help, version and --json are picked out by a first scan up to "--", help winning over version in
// either order. Otherwise the second argument names the command and the rest are read as options
// and inputs; checks that need the whole line, such as --reference against the number of inputs,
// run last.
CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine cl;
    // --help, --version and --json count wherever they stand before "--", so
    // that `korvohdr merge --help` helps, and a usage error of a --json run
    // still answers in JSON.
    for (int i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        const QString& a = arguments[i];
        // At position 1 the bare word "help" also counts, so "korvohdr help" helps while "korvohdr
        // merge help" reads help as an input file.
        if ((i == 1 && isHelp(a)) || a == QLatin1String("--help") || a == QLatin1String("-h"))
            cl.command = CommandLine::Help;
        else if (a == QLatin1String("--version") && cl.command != CommandLine::Help)
            cl.command = CommandLine::Version;
        else if (a == QLatin1String("--json"))
            cl.json = true;
    }
    // Returns before any other argument is checked, so "korvohdr merge --bogus --help" still
    // prints help.
    if (cl.command != CommandLine::None)
        return cl;
    if (arguments.size() < 2) {
        cl.problem = QStringLiteral("no command given");
        return cl;
    }
    const QString command = arguments[1];
    if (command == QLatin1String("merge"))
        cl.command = CommandLine::Merge;
    else if (command == QLatin1String("align"))
        cl.command = CommandLine::Align;
    else if (command == QLatin1String("generate"))
        cl.command = CommandLine::Generate;
    else if (command == QLatin1String("batch")) {
        cl.command = CommandLine::Batch;
        // Batch is parsed over the arguments after the command word, and none of the checks below
        // apply to it.
        cl.problem = parseBatchArguments(arguments.mid(2), cl.batch);
        return cl;
    }
    else {
        cl.problem = QStringLiteral("unknown command '%1'").arg(command);
        return cl;
    }

    const bool merge = cl.command == CommandLine::Merge;
    const bool generate = cl.command == CommandLine::Generate;
    bool onlyInputs = false;
    for (int i = 2; i < arguments.size() && cl.problem.isEmpty(); ++i) {
        const QString a = arguments[i];
        // Flags without a value are compared with the whole argument a, valued options with the
        // split name, so "--json=1" matches neither and ends as an unknown option.
        const Option o = splitOption(a);
        const QString& name = o.name;
        // After "--" every argument is an input, so a file whose name starts with a dash can still
        // be given; a lone "-" is an input too.
        if (onlyInputs || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            if (generate)
                cl.problem = QStringLiteral("generate takes no input files ('%1')").arg(a);
            else
                cl.inputs.append(a);
        } else if (a == QLatin1String("--")) {
            onlyInputs = true;
        } else if (a == QLatin1String("--json") && !generate) {
            cl.json = true;
        } else if (a == QLatin1String("--gpu") && !generate) {
            cl.gpu = true;
        } else if (a == QLatin1String("--align") && merge) {
            cl.align = true;
        } else if (name == QLatin1String("--align-model") && !generate) {
            QString text;
            if (takeValue(arguments, i, o, text, cl)) {
                if (!parseAlignModel(text, cl.alignModel))
                    cl.problem = alignModelProblem(text);
                // Set even when the text was refused, but the problem then ends parsing.
                cl.alignModelGiven = true;
                // A model implies --align for merge only; the align command aligns in any case, so
                // there cl.align stays false.
                cl.align = merge;
            }
        } else if (name == QLatin1String("--rotate") && generate) {
            takeDouble(arguments, i, o, -10.0, 10.0, cl.rotate, cl);
        } else if (name == QLatin1String("--scale") && generate) {
            takeDouble(arguments, i, o, 0.9, 1.1, cl.scale, cl);
        } else if (name == QLatin1String("--keystone") && generate) {
            takeDouble(arguments, i, o, -0.1, 0.1, cl.keystone, cl);
        } else if (a == QLatin1String("--deghost") && merge) {
            cl.deghost = true;
        } else if (name == QLatin1String("--method") && merge) {
            QString text;
            if (takeValue(arguments, i, o, text, cl) && !parseMergeMethod(text, cl.fusion))
                cl.problem = QStringLiteral("--method takes mean or fusion, not '%1'").arg(text);
        } else if (name == QLatin1String("--reference") && merge) {
            // Only the fixed upper limit is checked here; the number of inputs given is compared
            // after the loop, once all are known.
            takeInt(arguments, i, o, 1, kMostExposures, cl.reference, cl);
        } else if (a == QLatin1String("--raw") && generate) {
            cl.raw = true;
        } else if (name == QLatin1String("--moving") && generate) {
            takeInt(arguments, i, o, 0, 8, cl.moving, cl);
        } else if (name == QLatin1String("--quality") && merge) {
            takeInt(arguments, i, o, 0, 100, cl.quality, cl);
        } else if (a == QLatin1String("--keep-order") && !generate) {
            cl.keepOrder = true;
        } else if (name == QLatin1String("--depth") && merge) {
            takeDepth(arguments, i, o, cl);
        } else if (name == QLatin1String("--compression") && merge) {
            QString text;
            if (takeValue(arguments, i, o, text, cl) && !parseCompression(text, cl.compression))
                cl.problem = compressionProblem(text);
        } else if (name == QLatin1String("--max-memory") && !generate) {
            QString text;
            if (takeValue(arguments, i, o, text, cl) && !parseMemory(text, cl.maxMemory))
                cl.problem = QStringLiteral("--max-memory takes a size such as 8G or 1500M, not '%1'")
                                 .arg(text);
        } else if ((name == QLatin1String("-o") || name == QLatin1String("--output"))
                   && (merge || generate)) {
            takeValue(arguments, i, o, cl.output, cl);
        } else if (name == QLatin1String("--size") && generate) {
            QString text;
            if (takeValue(arguments, i, o, text, cl) && !parseSize(text, cl.size))
                cl.problem = QStringLiteral("--size takes WIDTHxHEIGHT, not '%1'").arg(text);
        } else if (name == QLatin1String("--count") && generate) {
            takeInt(arguments, i, o, 2, kMostExposures, cl.count, cl);
        } else if (name == QLatin1String("--seed") && generate) {
            int seed = 0;
            // Read within int's non-negative range and then widened, so a seed above 2147483647
            // cannot be given.
            if (takeInt(arguments, i, o, 0, 2147483647, seed, cl))
                cl.seed = quint32(seed);
        } else if (name == QLatin1String("--shake") && generate) {
            takeInt(arguments, i, o, 0, 16, cl.shake, cl);
        } else {
            // Also reached by known options the command does not take, such as --quality for
            // align.
            cl.problem = QStringLiteral("unknown option '%1' for %2").arg(a, command);
        }
    }
    if (!cl.problem.isEmpty())
        return cl;
    // The order decides which message wins when several apply: "merge --deghost --reference 4 -o
    // out.tif a b c" answers "there are only 3 exposures", and a missing -o is reported only after
    // this.
    if (cl.reference > 0 && !cl.deghost)
        cl.problem = QStringLiteral("--reference needs --deghost");
    else if (cl.reference > cl.inputs.size() && cl.deghost)
        cl.problem = QStringLiteral("--reference %1: there are only %2 exposures")
                         .arg(cl.reference).arg(cl.inputs.size());
    else if ((merge || generate) && cl.output.isEmpty())
        cl.problem = QStringLiteral("%1 needs -o").arg(command);
    else if (!generate && cl.inputs.isEmpty())
        cl.problem = QStringLiteral("%1 needs the exposures to work on").arg(command);
    else if (merge && cl.depth == 16 && !KorvoHDRImageFile::canWrite(cl.output, 16))
        cl.problem = QStringLiteral("--depth 16 needs a PNG or TIFF output, not '%1'").arg(cl.output);
    return cl;
}
