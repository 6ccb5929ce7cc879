#ifndef KORVOHDR_MERGE_ENTRY_H
#define KORVOHDR_MERGE_ENTRY_H

// The 8-bit merge with the most exposures its caller takes: the public calls
// and the merge thread differ only in that limit (bracket_input.h).

#include "KorvoHDRMergeOptions.h"
#include "KorvoHDRMergeReport.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>

bool mergeBracket(const QList<QImage>& images, const KorvoHDRMergeOptions& options,
                  QImage& result, QString& error, KorvoHDRMergeReport* report,
                  int mostExposures);

#endif // KORVOHDR_MERGE_ENTRY_H
