#ifndef KORVOHDRTOOLMANAGER_H
#define KORVOHDRTOOLMANAGER_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

class IKorvoTool;

// Process-wide registry of tools, filed by tool type and, within a type, by
// GUID. It also loads tool plug-ins ("*.tm" libraries) from the tools path.
//
// Its first creation installs the library's translation, so it is created
// before the library produces any translated text.
class KORVOHDRCORE_EXPORT KorvoHDRToolManager : public QObject
{
    Q_OBJECT

public:
    // Creates the registry on the first call; later calls ignore `parent`.
    static KorvoHDRToolManager* getInstance(QObject* parent = nullptr);
    ~KorvoHDRToolManager() override;

    // Files `tool` under `type` and the tool's GUID, replacing an earlier tool
    // with the same type and GUID. A null tool is ignored.
    void regist(QString type, IKorvoTool* tool);
    // The same under the tool's own type.
    void regist(IKorvoTool* tool);

    IKorvoTool* getTool(QString type, QString guid) const;
    // Searches every type; when several types hold `guid`, which tool comes
    // back is not defined.
    IKorvoTool* getTool(QString guid) const;
    QList<IKorvoTool*> getTools(QString type) const;
    QList<QString> getToolTypes() const;

    // Makes the tool with `guid` current (null when no type holds it).
    IKorvoTool* setCurrentTool(QString guid);
    IKorvoTool* getCurrentTool();

    void setToolsPath(QString path);
    QString getToolsPath();

    // Loads every "*.tm" library of the tools path (the working directory when
    // the path is empty), creates the tools each one names, announces each with
    // loadingTool and registers it. Libraries are never unloaded.
    void loadTools();

Q_SIGNALS:
    void loadingTool(QString name, QString version, QString info);

private:
    explicit KorvoHDRToolManager(QObject* parent);
    Q_DISABLE_COPY(KorvoHDRToolManager)

    static KorvoHDRToolManager* s_instance;

    QHash<QString, QHash<QString, IKorvoTool*>> m_tools;
    IKorvoTool* m_currentTool;
    QString m_toolsPath;
};

#endif // KORVOHDRTOOLMANAGER_H
