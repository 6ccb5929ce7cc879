#include "cli/command_line.h"

#include <KorvoHDRImageFile.h>

namespace {

bool takeValue(const QStringList& args, int& i, QString& value, CommandLine& cl)
{
    if (i + 1 >= args.size()) {
        cl.problem = QStringLiteral("%1 needs a value").arg(args[i]);
        return false;
    }
    value = args[++i];
    return true;
}

bool takeInt(const QStringList& args, int& i, int low, int high, int& value, CommandLine& cl)
{
    const QString option = args[i];
    QString text;
    if (!takeValue(args, i, text, cl))
        return false;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high) {
        cl.problem = QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'")
                         .arg(option).arg(low).arg(high).arg(text);
        return false;
    }
    value = v;
    return true;
}

void takeDepth(const QStringList& args, int& i, CommandLine& cl)
{
    QString text;
    if (!takeValue(args, i, text, cl))
        return;
    if (text != QLatin1String("8") && text != QLatin1String("16"))
        cl.problem = QStringLiteral("--depth takes 8 or 16, not '%1'").arg(text);
    else
        cl.depth = text.toInt();
}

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

} // namespace

QString usageText()
{
    return QStringLiteral(
        "Usage:\n"
        "  korvohdr merge [--align] [--gpu] [--deghost [--reference K]] [--json] [--quality N]\n"
        "                 [--depth 8|16] [--keep-order] -o OUT IN1 IN2 [...]\n"
        "      Merges 2 to 5 exposures of one scene into OUT (format from its extension),\n"
        "      keeping the camera's metadata and colour profile.\n"
        "  korvohdr align [--gpu] [--json] [--keep-order] IN1 IN2 [...]\n"
        "      Prints the offset that aligns each exposure onto the first.\n"
        "  korvohdr generate [--size WxH] [--count N] [--seed S] [--shake P] [--moving M] -o DIR\n"
        "      Writes a synthetic bracket (DIR/exposure_1.png ...) with known camera shake.\n"
        "  korvohdr batch [--align] [--deghost] [--gap S] [--count N] [--format jpg|png|tif]\n"
        "                 [--depth 8|16] [--quality Q] [--overwrite] [--dry-run] [--json] -o OUTDIR IN...\n"
        "      Groups the frames of files and folders into brackets and merges each into\n"
        "      OUTDIR/<first frame>_hdr.<format>; --dry-run only lists the brackets.\n"
        "\n"
        "Options:\n"
        "  --align        align the exposures before merging\n"
        "  --gpu          run alignment and merge on the GPU (KORVOHDR_GPU_BACKEND=cuda|emulated)\n"
        "  --deghost      show what moved between exposures once, from one exposure\n"
        "  --reference K  the exposure (1 = first) moving regions show where it is well\n"
        "                 exposed (default: the middle one)\n"
        "  --json         print one JSON object instead of text\n"
        "  --quality N    0..100 for lossy output formats (default: the format's own)\n"
        "  --depth 8|16   bits per channel of the merged picture (16: PNG or TIFF)\n"
        "  --keep-order   take the exposures as typed, not darkest to brightest by EXIF\n"
        "  -o, --output   the merged picture, or the folder of a generated bracket\n"
        "  --size WxH     size of a generated bracket (default 1200x800)\n"
        "  --count N      exposures of a generated bracket, 2..5 (default 3)\n"
        "  --seed S       scene and shake of a generated bracket (default 1)\n"
        "  --shake P      largest shake between neighbouring exposures, 0..16 (default 4)\n"
        "  --moving M     things that move through a generated bracket, 0..8 (default 0)\n"
        "  --gap S        batch: seconds between captures that start a new bracket (default 300)\n"
        "  --count N      batch: frames without capture time are merged in runs of N\n"
        "  --overwrite    batch: replace outputs that exist (they are skipped otherwise)\n"
        "\n"
        "Exit status: 0 success, 1 an input refused or unreadable (batch: a bracket failed),\n"
        "2 a usage error.\n");
}

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine cl;
    if (arguments.size() < 2) {
        cl.problem = QStringLiteral("no command given");
        return cl;
    }
    const QString command = arguments[1];
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help")) {
        cl.command = CommandLine::Help;
        return cl;
    }
    if (command == QLatin1String("merge"))
        cl.command = CommandLine::Merge;
    else if (command == QLatin1String("align"))
        cl.command = CommandLine::Align;
    else if (command == QLatin1String("generate"))
        cl.command = CommandLine::Generate;
    else if (command == QLatin1String("batch")) {
        cl.command = CommandLine::Batch;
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
        } else if (a == QLatin1String("--deghost") && merge) {
            cl.deghost = true;
        } else if (a == QLatin1String("--reference") && merge) {
            takeInt(arguments, i, 1, 5, cl.reference, cl);
        } else if (a == QLatin1String("--moving") && generate) {
            takeInt(arguments, i, 0, 8, cl.moving, cl);
        } else if (a == QLatin1String("--quality") && merge) {
            takeInt(arguments, i, 0, 100, cl.quality, cl);
        } else if (a == QLatin1String("--keep-order") && !generate) {
            cl.keepOrder = true;
        } else if (a == QLatin1String("--depth") && merge) {
            takeDepth(arguments, i, cl);
        } else if ((a == QLatin1String("-o") || a == QLatin1String("--output")) && (merge || generate)) {
            takeValue(arguments, i, cl.output, cl);
        } else if (a == QLatin1String("--size") && generate) {
            QString text;
            if (takeValue(arguments, i, text, cl) && !parseSize(text, cl.size))
                cl.problem = QStringLiteral("--size takes WIDTHxHEIGHT, not '%1'").arg(text);
        } else if (a == QLatin1String("--count") && generate) {
            takeInt(arguments, i, 2, 5, cl.count, cl);
        } else if (a == QLatin1String("--seed") && generate) {
            int seed = 0;
            if (takeInt(arguments, i, 0, 2147483647, seed, cl))
                cl.seed = quint32(seed);
        } else if (a == QLatin1String("--shake") && generate) {
            takeInt(arguments, i, 0, 16, cl.shake, cl);
        } else {
            cl.problem = QStringLiteral("unknown option '%1' for %2").arg(a, command);
        }
    }
    if (!cl.problem.isEmpty())
        return cl;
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
