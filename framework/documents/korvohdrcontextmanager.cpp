/*
 * A lazily created, process-wide list of contexts with one current context. Contexts are appended
 * without a duplicate check. removeContext drops only the first copy and clears the current
 * context when it is the one removed.
 */
#include "KorvoHDRContextManager.h"

KorvoHDRContextManager* KorvoHDRContextManager::m_instance = nullptr;

KorvoHDRContextManager* KorvoHDRContextManager::getInstance()
{
    if (!m_instance)
        m_instance = new KorvoHDRContextManager(nullptr);
    return m_instance;
}

KorvoHDRContextManager::KorvoHDRContextManager(QObject* parent)
    : QObject(parent)
    , m_currentContext(nullptr)
{
}

void KorvoHDRContextManager::addContext(KorvoHDRContext* context)
{
    m_contexts.append(context);
}

void KorvoHDRContextManager::removeContext(KorvoHDRContext* context)
{
    const int index = m_contexts.indexOf(context);
    if (index >= 0)
        m_contexts.remove(index);
    if (context == m_currentContext)
        m_currentContext = nullptr;
}

int KorvoHDRContextManager::indexOfContext(KorvoHDRContext* context)
{
    return m_contexts.indexOf(context);
}

void KorvoHDRContextManager::setCurrentContext(int index)
{
    // value() gives nullptr for an index outside the list, so -1 or a too-large index keeps the
    // previous current context and emits nothing.
    KorvoHDRContext* context = m_contexts.value(index, nullptr);
    if (!context)
        return;
    m_currentContext = context;
    emit contextChanged();
}

KorvoHDRContext* KorvoHDRContextManager::getCurrentContext()
{
    return m_currentContext;
}
