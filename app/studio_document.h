#ifndef KORVOHDR_STUDIO_DOCUMENT_H
#define KORVOHDR_STUDIO_DOCUMENT_H

#include "exposure_files.h"
#include "merge_runner.h"

#include <KorvoHDRMergeOptions.h>
#include <KorvoHDRMergeReport.h>

#include <QtCore/QObject>
#include <QtGui/QImage>

#include <functional>

class IKorvoTool;
class KorvoHDRCanvas;
class KorvoHDRContext;

// One open bracket: its exposures, the settings and result of its last merge,
// the tool applied to it, and what its canvas shows. The library's context
// holds the result images and drives the "Save" action; this adds what the
// program needs around it.
class StudioDocument : public QObject
{
    Q_OBJECT

public:
    // What the canvas shows in place of the picture.
    enum class View { Picture, Before, MotionMask };

    StudioDocument(quint64 key, const QList<Exposure>& exposures, KorvoHDRCanvas* canvas,
                   QObject* parent = nullptr);
    ~StudioDocument() override;

    quint64 key() const { return m_key; }
    KorvoHDRContext* context() const { return m_context; }
    KorvoHDRCanvas* canvas() const { return m_canvas; }
    const QList<Exposure>& exposures() const { return m_exposures; }
    QList<QImage> images() const;
    QStringList exposurePaths() const;

    // The settings of the merge that made the shown result.
    KorvoHDRMergeOptions options() const { return m_outcome.options; }
    const MergeOutcome& lastMerge() const { return m_outcome; }
    // Shows a new merge result (keeping the zoom and position once a picture
    // was shown), applies the document's tool to it again, and marks the
    // document changed.
    void setMergeOutcome(const MergeOutcome& outcome);

    IKorvoTool* tool() const { return m_tool; }
    // Applies `tool` to the merge result (null: the result itself).
    void setTool(IKorvoTool* tool);

    // The document's picture: the tool's result, or the merge result.
    QImage picture() const;
    // The exposure "before" shows: the merge's reference, placed where
    // alignment put it so that it lines up with the result.
    int referenceIndex() const;
    QImage alignedReference() const;
    bool hasMotionMask() const;

    View view() const { return m_view; }
    void setView(View view);

    // A short name for tabs and titles: first and last exposure.
    QString title() const;
    QString savePath() const { return m_savePath; }
    // Where Save As proposes to save: beside the exposures.
    QString suggestedSavePath() const;
    void markSaved(const QString& path);
    bool isModified() const { return m_modified; }

Q_SIGNALS:
    void changed();

private:
    // Runs `changeImages` and shows the current view, keeping the zoom and
    // position once the canvas has shown a picture.
    void showAfter(const std::function<void()>& changeImages);

    quint64 m_key;
    KorvoHDRContext* m_context;
    KorvoHDRCanvas* m_canvas;
    QList<Exposure> m_exposures;
    MergeOutcome m_outcome;
    IKorvoTool* m_tool = nullptr;
    View m_view = View::Picture;
    bool m_shown = false;
    QString m_savePath;
    bool m_modified = false;
};

#endif // KORVOHDR_STUDIO_DOCUMENT_H
