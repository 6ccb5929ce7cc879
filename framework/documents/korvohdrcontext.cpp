/*
 * A document context holds a file name, a save flag, the HDR and tonemapping result images, a
 * canvas and the current tool. Setting a result stores it and shows it on the canvas when one is
 * set. Setting the save flag also enables or disables the "Save" action. On destruction the
 * context removes itself from the context manager, then tells its tool.
 */
#include "KorvoHDRContext.h"

#include "IKorvoTool.h"
#include "KorvoHDRActionManager.h"
#include "KorvoHDRCanvas.h"
#include "KorvoHDRContextManager.h"

#include <QtCore/QRectF>

KorvoHDRContext::KorvoHDRContext(QObject* parent)
    : QObject(parent)
    , m_canvas(nullptr)
    , m_currentTool(nullptr)
    , m_saveAble(false)
{
    // The default name goes through tr, so it follows the installed translation.
    setFileName(tr("Untitled Document"));
}

KorvoHDRContext::~KorvoHDRContext()
{
    // Every entry goes, not only the first: a context listed twice would
    // otherwise leave a dangling pointer that setCurrentContext could return.
    KorvoHDRContextManager* manager = KorvoHDRContextManager::getInstance();
    // The do-while calls removeContext at least once, which also clears the manager's current
    // context when it is this one.
    do
        manager->removeContext(this);
    while (manager->indexOfContext(this) >= 0);
    if (m_currentTool)
        m_currentTool->contextDestroyed();
}

QString KorvoHDRContext::getFileName()
{
    return m_fileName;
}

void KorvoHDRContext::setFileName(QString fileName)
{
    m_fileName = fileName;
    emit fileNameChange(m_fileName);
}

bool KorvoHDRContext::isSaveAble()
{
    return m_saveAble;
}

void KorvoHDRContext::setSaveAble(bool saveAble)
{
    m_saveAble = saveAble;
    // An empty path only fetches the manager when it already exists. A first call here creates it
    // from an empty path, which reports an open error.
    KorvoHDRActionManager::getInstance(QString())->setEnabled(QStringLiteral("Save"), saveAble);
}

QImage KorvoHDRContext::getHdrResult()
{
    return m_hdrResult;
}

QImage KorvoHDRContext::getTonemappingResult()
{
    return m_tonemappingResult;
}

void KorvoHDRContext::setHdrResult(QImage image)
{
    m_hdrResult = image;
    // Both setters show their own image, so the one set last is on the canvas.
    show(m_hdrResult);
}

void KorvoHDRContext::setTonemappingResult(QImage image)
{
    m_tonemappingResult = image;
    show(m_tonemappingResult);
}

// A result may arrive before the host has given the document a canvas; it is
// then only stored.
void KorvoHDRContext::show(const QImage& image)
{
    if (m_canvas)
        m_canvas->setImage(image, QRectF());
}

KorvoHDRCanvas* KorvoHDRContext::getCanvas()
{
    return m_canvas;
}

void KorvoHDRContext::setCanvas(KorvoHDRCanvas* canvas)
{
    m_canvas = canvas;
    // The stored results are not drawn on the new canvas until a result is set again.
    emit canvasChange();
}

IKorvoTool* KorvoHDRContext::getCurrentTool()
{
    return m_currentTool;
}

void KorvoHDRContext::setCurrentTool(IKorvoTool* tool)
{
    m_currentTool = tool;
    // A null tool emits an empty tip.
    emit toolTipInfoChange(tool ? tool->getInfo() : QString());
}
