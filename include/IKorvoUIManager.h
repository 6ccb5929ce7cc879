#ifndef IKORVOUIMANAGER_H
#define IKORVOUIMANAGER_H

#include "KorvoHDRGlobal.h"

class QString;
class QWidget;

// What a tool may ask of the host's user interface. The host implements it;
// the library only exports the definition so that host and plug-ins agree on
// its layout.
class KORVOHDRCORE_EXPORT IKorvoUIManager
{
public:
    IKorvoUIManager();
    IKorvoUIManager(const IKorvoUIManager& other);
    virtual ~IKorvoUIManager();
    IKorvoUIManager& operator=(const IKorvoUIManager& other);

    // The host's main window, as parent for the tool's own dialogs.
    virtual QWidget* getMainWindow() = 0;
    // Shows a short text in the host's status line.
    virtual void showStatus(const QString& text) = 0;
};

#endif // IKORVOUIMANAGER_H
