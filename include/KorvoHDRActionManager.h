#ifndef KORVOHDRACTIONMANAGER_H
#define KORVOHDRACTIONMANAGER_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QAction;
class QDomElement;

// Owns the host's command actions, created once from the action definition
// file: an XML document whose "Action" children carry a "name" (the action's
// text and lookup key) and a "guid" (its data and other lookup key).
//
// The first getInstance names the file, so it must come before any document
// changes its save-able flag.
class KORVOHDRCORE_EXPORT KorvoHDRActionManager : public QObject
{
    Q_OBJECT

public:
    // Creates the manager and reads `path` on the first call; later calls
    // ignore `path` (pass an empty string).
    static KorvoHDRActionManager* getInstance(const QString& path);
    ~KorvoHDRActionManager() override;

    QAction* getAction(QString guid);
    QAction* getActionByName(QString name);
    // Null when there is no such action, or when its GUID was taken over by a
    // later definition.
    QString getGuidByName(QString name);
    QString getNameByGuid(QString guid);

    // The fixed action group `group` (0 to 8; any other value is empty).
    QStringList getActionNames(int group);
    // False when no action has that name.
    bool setEnabled(QString name, bool enabled);
    // Switches every action of the group that exists; always true.
    bool setEnabled(int group, bool enabled);
    // Disables the groups 0 to 5, the state right after the file is read.
    void initActionStatus();

    static KorvoHDRActionManager* instance;

private:
    explicit KorvoHDRActionManager(QObject* parent = nullptr);
    Q_DISABLE_COPY(KorvoHDRActionManager)

    void loadContext(const QString& path);
    void pareHostElement(const QDomElement& element);

    QHash<QString, QAction*> actionsByGuid;
    QHash<QString, QAction*> actionsByName;
};

#endif // KORVOHDRACTIONMANAGER_H
