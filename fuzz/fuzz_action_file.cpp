// The action-file reader fed arbitrary documents: any bytes give a manager
// with some actions or none, never a crash, a hang or a leak.

#include "fuzz/fuzz_app.h"

#include <KorvoHDRActionManager.h>

#include <QtGui/QAction>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    korvohdrfuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QStringLiteral("actions.xml");
    if (!korvohdrfuzz::writeFile(path, data, size))
        return 0;
    // The manager reads its file once; a new one for every document.
    delete KorvoHDRActionManager::instance;
    KorvoHDRActionManager::instance = nullptr;
    KorvoHDRActionManager* manager = KorvoHDRActionManager::getInstance(path);
    for (int group = -1; group <= 9; ++group) {
        for (const QString& name : manager->getActionNames(group)) {
            manager->setEnabled(name, true);
            if (QAction* action = manager->getActionByName(name))
                manager->getNameByGuid(manager->getGuidByName(action->text()));
        }
        manager->setEnabled(group, false);
    }
    manager->initActionStatus();
    return 0;
}
