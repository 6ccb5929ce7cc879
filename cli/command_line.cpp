#include "cli/command_line.h"

#include <QtCore/QFile>

namespace {

// One option as written: "--quality 50" and "--quality=50" alike.
struct Option
{
    QString name;
    QString inlineValue;
    bool hasInlineValue = false;
};

Option splitOption(const QString& argument)
{
    Option o;
    const int equals = argument.indexOf(QLatin1Char('='));
    if (argument.startsWith(QLatin1String("--")) && equals > 2) {
        o.name = argument.left(equals);
        o.inlineValue = argument.mid(equals + 1);
        o.hasInlineValue = true;
    } else {
        o.name = argument;
    }
    return o;
}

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
    if (!ok || value < 1 || value > (qint64(1) << 50) / unit)
        return false;
    bytes = value * unit;
    return true;
}

// Printable ASCII as it is, every other byte as \xHH: readable, and exact.
QString escapedBytes(const QByteArray& raw)
{
    QString shown;
    for (const char c : raw) {
        const uchar u = uchar(c);
        if (u >= 0x20 && u < 0x7f)
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return shown;
}

bool isHelp(const QString& a)
{
    return a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("help");
}

} // namespace

QString versionText()
{
    return QStringLiteral("korvohdr %1\n").arg(QStringLiteral(KORVOHDR_VERSION));
}

QStringList argumentsFromArgv(int argc, char* argv[], QString& problem)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        const QString decoded = QFile::decodeName(raw);
        if (problem.isEmpty() && QFile::encodeName(decoded) != raw)
            problem = QStringLiteral("%1: the name is not valid UTF-8, and korvohdr cannot use "
                                     "it without changing it; rename the file")
                          .arg(escapedBytes(raw));
        arguments.append(decoded);
    }
    return arguments;
}

QString usageText()
{
    return QStringLiteral(
        "Usage:\n"
        "  korvohdr merge [--align] [--gpu] [--json] [--quality N] [--max-memory SIZE]\n"
        "                 -o OUT IN1 IN2 [...]\n"
        "      Merges 2 to 5 exposures of one scene into OUT (format from its extension).\n"
        "  korvohdr align [--gpu] [--json] [--max-memory SIZE] IN1 IN2 [...]\n"
        "      Prints the offset that aligns each exposure onto the first.\n"
        "  korvohdr generate [--size WxH] [--count N] [--seed S] [--shake P] -o DIR\n"
        "      Writes a synthetic bracket (DIR/exposure_1.png ...) with known camera shake.\n"
        "  korvohdr --help | --version\n"
        "\n"
        "Options:\n"
        "  --align        align the exposures before merging\n"
        "  --gpu          run alignment and merge on the GPU (KORVOHDR_GPU_BACKEND=cuda|emulated)\n"
        "  --json         print one JSON object instead of text\n"
        "  --quality N    0..100 for lossy output formats (default: the format's own)\n"
        "  --max-memory SIZE  memory the bracket may take, such as 8G or 1500M (a bare\n"
        "                 number is megabytes; default: the memory the machine has free)\n"
        "  -o, --output   the merged picture, or the folder of a generated bracket\n"
        "  --size WxH     size of a generated bracket (default 1200x800)\n"
        "  --count N      exposures of a generated bracket, 2..5 (default 3)\n"
        "  --seed S       scene and shake of a generated bracket (default 1)\n"
        "  --shake P      largest shake between neighbouring exposures, 0..16 (default 4)\n"
        "\n"
        "An option's value may follow it or be joined with '=' (--quality=90).\n"
        "\n"
        "Exit status: 0 success, 1 an input refused or unreadable, 2 a usage error.\n");
}

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine cl;
    // --help, --version and --json count wherever they stand before "--", so
    // that `korvohdr merge --help` helps, and a usage error of a --json run
    // still answers in JSON.
    for (int i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        const QString& a = arguments[i];
        if ((i == 1 && isHelp(a)) || a == QLatin1String("--help") || a == QLatin1String("-h"))
            cl.command = CommandLine::Help;
        else if (a == QLatin1String("--version") && cl.command != CommandLine::Help)
            cl.command = CommandLine::Version;
        else if (a == QLatin1String("--json"))
            cl.json = true;
    }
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
    else {
        cl.problem = QStringLiteral("unknown command '%1'").arg(command);
        return cl;
    }

    const bool merge = cl.command == CommandLine::Merge;
    const bool generate = cl.command == CommandLine::Generate;
    bool onlyInputs = false;
    for (int i = 2; i < arguments.size() && cl.problem.isEmpty(); ++i) {
        const QString a = arguments[i];
        const Option o = splitOption(a);
        const QString& name = o.name;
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
        } else if (name == QLatin1String("--quality") && merge) {
            takeInt(arguments, i, o, 0, 100, cl.quality, cl);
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
            takeInt(arguments, i, o, 2, 5, cl.count, cl);
        } else if (name == QLatin1String("--seed") && generate) {
            int seed = 0;
            if (takeInt(arguments, i, o, 0, 2147483647, seed, cl))
                cl.seed = quint32(seed);
        } else if (name == QLatin1String("--shake") && generate) {
            takeInt(arguments, i, o, 0, 16, cl.shake, cl);
        } else {
            cl.problem = QStringLiteral("unknown option '%1' for %2").arg(a, command);
        }
    }
    if (!cl.problem.isEmpty())
        return cl;
    if ((merge || generate) && cl.output.isEmpty())
        cl.problem = QStringLiteral("%1 needs -o").arg(command);
    else if (!generate && cl.inputs.isEmpty())
        cl.problem = QStringLiteral("%1 needs the exposures to work on").arg(command);
    return cl;
}
