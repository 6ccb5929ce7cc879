/*
 * A process-wide manager reads an XML action file once and creates one QAction per Action element
 * under the root, indexed both by guid and by name. getInstance builds the manager and loads the
 * path on the first call; later calls ignore the path. Group name lists come from
 * actionGroupNames, and enabling works by name, so a listed name the file lacks is skipped. After
 * loading, groups 0 to 5 start disabled.
 */
#include "KorvoHDRActionManager.h"

#include "framework/actions/action_groups.h"
#include "framework/actions/critical_message.h"
#include "framework/actions/nesting_depth.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QAction>
#include <QtXml/QDomDocument>
#include <QtXml/QDomElement>

KorvoHDRActionManager* KorvoHDRActionManager::instance = nullptr;

KorvoHDRActionManager* KorvoHDRActionManager::getInstance(const QString& path)
{
    if (!instance) {
        // Set before reading: a message box runs a nested event loop, and code
        // called from there gets this manager (still without actions).
        instance = new KorvoHDRActionManager;
        instance->loadContext(path);
    }
    return instance;
}

KorvoHDRActionManager::KorvoHDRActionManager(QObject* parent)
    : QObject(parent)
{
}

KorvoHDRActionManager::~KorvoHDRActionManager() = default;

void KorvoHDRActionManager::loadContext(const QString& path)
{
    const QString title = QCoreApplication::translate("QObject", "Critical Error");
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    // Failures are reported but loading goes on, so the manager still exists, with no actions.
    if (!opened)
        showCriticalMessage(title, QCoreApplication::translate("QObject", "Cannot open file %1").arg(path));

    QDomDocument document;
    const QByteArray text = opened ? file.readAll() : QByteArray();
    // The depth check runs before setContent, so an over-deep file is refused without building a
    // tree. setContent runs with namespace processing off.
    const bool parsed = opened && !nestsDeeperThan(text, kMaxActionFileDepth)
                        && document.setContent(text, false);
    if (!parsed)
        showCriticalMessage(title, QCoreApplication::translate("QObject", "Parsing error for file %1").arg(path));
    file.close();

    // A failed parse can leave a partial tree behind; none of it is used.
    pareHostElement(parsed ? document.documentElement() : QDomElement());
    initActionStatus();
}

void KorvoHDRActionManager::pareHostElement(const QDomElement& element)
{
    // Only direct children of the root with the tag "Action" count; other nodes and deeper
    // elements are skipped.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement definition = child.toElement();
        if (definition.isNull() || definition.tagName() != QLatin1String("Action"))
            continue;
        const QString name = definition.attribute(QStringLiteral("name"));
        const QString guid = definition.attribute(QStringLiteral("guid"));
        // Each action is parented to the manager, which deletes it with itself.
        auto* action = new QAction(name, this);
        action->setData(guid);
        actionsByGuid.insert(guid, action);
        actionsByName.insert(name, action);
    }
}

QAction* KorvoHDRActionManager::getAction(QString guid)
{
    return actionsByGuid.value(guid, nullptr);
}

QAction* KorvoHDRActionManager::getActionByName(QString name)
{
    return actionsByName.value(name, nullptr);
}

QString KorvoHDRActionManager::getGuidByName(QString name)
{
    QAction* action = getActionByName(name);
    // Finds the name's action, then searches the guid map for that pointer. An unknown name gives
    // an empty string.
    return action ? actionsByGuid.key(action) : QString();
}

QString KorvoHDRActionManager::getNameByGuid(QString guid)
{
    QAction* action = getAction(guid);
    return action ? actionsByName.key(action) : QString();
}

QStringList KorvoHDRActionManager::getActionNames(int group)
{
    return actionGroupNames(group);
}

bool KorvoHDRActionManager::setEnabled(QString name, bool enabled)
{
    QAction* action = getActionByName(name);
    if (!action)
        return false;
    action->setEnabled(enabled);
    return true;
}

// Returns true even when some names have no action; group 5's repeated "Feather" is just set
// twice.
bool KorvoHDRActionManager::setEnabled(int group, bool enabled)
{
    const QStringList names = getActionNames(group);
    for (const QString& name : names)
        setEnabled(name, enabled);
    return true;
}

void KorvoHDRActionManager::initActionStatus()
{
    // Groups 7 and 8 keep the enabled state a new QAction starts with.
    for (int group = 0; group <= 5; ++group)
        setEnabled(group, false);
}
