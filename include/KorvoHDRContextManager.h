#ifndef KORVOHDRCONTEXTMANAGER_H
#define KORVOHDRCONTEXTMANAGER_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QObject>
#include <QtCore/QVector>

class KorvoHDRContext;

// The process-wide list of open documents with one current document. It owns
// none of the contexts; a context leaves the list when it is destroyed.
class KORVOHDRCORE_EXPORT KorvoHDRContextManager : public QObject
{
    Q_OBJECT

public:
    static KorvoHDRContextManager* getInstance();

    // Appends without any check; the current document stays as it is.
    void addContext(KorvoHDRContext* context);
    // Drops the first entry equal to `context`; when `context` was current,
    // no document is current afterwards. Choosing the next one is up to the
    // caller.
    void removeContext(KorvoHDRContext* context);
    int indexOfContext(KorvoHDRContext* context);
    // Makes entry `index` current and announces it, also when it already was
    // current. A null entry or an index outside the list changes nothing.
    void setCurrentContext(int index);
    KorvoHDRContext* getCurrentContext();

    static KorvoHDRContextManager* m_instance;

Q_SIGNALS:
    void contextChanged();

private:
    explicit KorvoHDRContextManager(QObject* parent);
    Q_DISABLE_COPY(KorvoHDRContextManager)

    QVector<KorvoHDRContext*> m_contexts;
    KorvoHDRContext* m_currentContext;
};

#endif // KORVOHDRCONTEXTMANAGER_H
