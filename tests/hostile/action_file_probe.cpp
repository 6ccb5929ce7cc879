// Reads one action file the way a host does (the manager's first call) and
// prints what came of it: the number of actions and the longest name. Run
// once per file, since the manager reads only the first file of a process.

#include <KorvoHDRActionManager.h>

#include <QtGui/QAction>
#include <QtGui/QGuiApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    KorvoHDRActionManager* manager = KorvoHDRActionManager::getInstance(QString::fromLocal8Bit(argv[1]));
    const QList<QAction*> actions = manager->findChildren<QAction*>();
    qsizetype longest = 0;
    QString sample;
    for (const QAction* action : actions) {
        if (action->text().size() > longest) {
            longest = action->text().size();
            sample = action->text().left(200);
        }
    }
    std::printf("actions %lld\nlongest %lld\nsample %s\n", static_cast<long long>(actions.size()),
                static_cast<long long>(longest), qPrintable(sample));
    return 0;
}
