#ifndef KORVOHDR_OUTPUT_TARGET_H
#define KORVOHDR_OUTPUT_TARGET_H

#include <QtCore/QString>
#include <QtCore/QStringList>

// What a picture may be written to, for every writer of results (the
// command's merge and batch, the desktop program's Save): never one of the
// pictures it was made from, under any name, and never through a symbolic
// link, whose target may be anything, an input of another folder included.
// Needs no decoding, so callers ask before reading a single exposure.

enum class OutputTargetProblem { None, Link, Input };

struct OutputTargetCheck
{
    OutputTargetProblem problem = OutputTargetProblem::None;
    QString input;      // the input it is, for Input
    QString linkTarget; // where the link points, for Link
};

// Looks at the name itself (a link is not followed), then compares the file
// it names with every input: the same device and inode (hard links, links
// among the inputs, "..") or the same cleaned absolute path.
OutputTargetCheck checkOutputTarget(const QString& output, const QStringList& inputs);

// The refusal in words, starting with the output's name; empty for None.
QString outputTargetMessage(const QString& output, const OutputTargetCheck& check);

#endif // KORVOHDR_OUTPUT_TARGET_H
