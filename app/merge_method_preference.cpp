/*
 * Keeps the merge method for new documents in QSettings under one key; when nothing is stored,
 * fusion is used.
 */
#include "merge_method_preference.h"

#include <QtCore/QSettings>

bool fusesNewDocuments()
{
    return QSettings().value(QStringLiteral("merge/fusion"), true).toBool();
}

void setFusesNewDocuments(bool on)
{
    QSettings().setValue(QStringLiteral("merge/fusion"), on);
}
