#ifndef KORVOHDRCONTEXT_H
#define KORVOHDRCONTEXT_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QImage>

class IKorvoTool;
class KorvoHDRCanvas;

// The state of one open document: its file name, whether it may be saved, the
// merged and tone-mapped images, the canvas that shows them and the tool
// currently applied to it. It never loads, saves or merges anything itself.
//
// The context owns none of the objects it points to. Listing it and making it
// current are done through KorvoHDRContextManager.
class KORVOHDRCORE_EXPORT KorvoHDRContext : public QObject
{
    Q_OBJECT

public:
    explicit KorvoHDRContext(QObject* parent = nullptr);
    // Leaves the context manager's list and tells the current tool.
    ~KorvoHDRContext() override;

    QString getFileName();
    // Announces the name with fileNameChange, also when it is unchanged.
    void setFileName(QString fileName);

    bool isSaveAble();
    // Also switches the action "Save": the action manager must have been
    // created with the action file before the first call.
    void setSaveAble(bool saveAble);

    QImage getHdrResult();
    QImage getTonemappingResult();
    // Stores the image and shows it on the canvas, if there is one.
    void setHdrResult(QImage image);
    void setTonemappingResult(QImage image);

    KorvoHDRCanvas* getCanvas();
    // Announces the change with canvasChange, also when it is unchanged.
    void setCanvas(KorvoHDRCanvas* canvas);

    IKorvoTool* getCurrentTool();
    // Announces the tool's info text (empty for no tool) with toolTipInfoChange.
    void setCurrentTool(IKorvoTool* tool);

Q_SIGNALS:
    void canvasChange();
    void toolTimeInfoChange(QString timeInfo);
    void toolTipInfoChange(QString tipInfo);
    void fileNameChange(QString fileName);
    void fileSaved(QString fileName, QImage thumb);
    void selectionEditModeChanged(bool);

private:
    Q_DISABLE_COPY(KorvoHDRContext)

    void show(const QImage& image);

    KorvoHDRCanvas* m_canvas;
    IKorvoTool* m_currentTool;
    QString m_fileName;
    bool m_saveAble;
    QImage m_hdrResult;
    QImage m_tonemappingResult;
};

#endif // KORVOHDRCONTEXT_H
