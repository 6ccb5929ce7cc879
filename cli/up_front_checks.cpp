/*
 * Runs the refusals of a merge or alignment in two stages. The first works from file headers and
 * the output path before decoding; the second works from the decoded images' own sizes.
 */
#include "cli/up_front_checks.h"

#include "cli/input_checks.h"
#include "cli/memory_budget.h"
#include "cli/output_checks.h"

bool checkBeforeReading(const CommandLine& cl, QString& error)
{
    const bool merge = cl.command == CommandLine::Merge;
    if (merge && !checkOutput(cl.output, cl.inputs, error))
        return false;
    QList<QSize> sizes;
    if (!checkInputs(cl.inputs, sizes, error))
        return false;
    if (merge && !checkOutputCanHold(cl.output, sizes.value(0), error))
        return false;
    // A command other than merge only aligns, so alignment always counts in its memory budget.
    return checkMemory(sizes, merge, cl.align || !merge, cl.maxMemory, error, cl.fusion, cl.deghost);
}

bool checkAfterReading(const CommandLine& cl, const QStringList& paths, const QList<QImage>& images,
                       QString& error)
{
    QList<QSize> sizes;
    for (const QImage& image : images)
        sizes.append(image.size());
    if (!checkSameSize(paths, sizes, error))
        return false;
    return cl.command != CommandLine::Merge || checkOutputCanHold(cl.output, sizes.value(0), error);
}
