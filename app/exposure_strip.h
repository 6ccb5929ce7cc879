#ifndef KORVOHDR_STUDIO_EXPOSURE_STRIP_H
#define KORVOHDR_STUDIO_EXPOSURE_STRIP_H

#include <QtWidgets/QWidget>

class QAction;
class QLabel;
class QListWidget;
class StudioDocument;

// The panel beside the canvas: the merge switches, then one thumbnail per
// exposure with its shutter time, its stops from the reference and the offset
// alignment gave it, as the last merge reported them.
class ExposureStrip : public QWidget
{
    Q_OBJECT

public:
    // `switches` are the window's merge actions; their buttons stay in step
    // with the menus by themselves.
    ExposureStrip(const QList<QAction*>& switches, QWidget* parent = nullptr);

    void setDocument(StudioDocument* document);
    // Rereads the document's last merge (offsets, reference).
    void refresh();

    static constexpr int kThumbnailSize = 112;

Q_SIGNALS:
    // The photographer asked for exposure `index` as the reference (the one
    // ghost removal and before/after show).
    void referenceChosen(int index);

private:
    StudioDocument* m_document = nullptr;
    QListWidget* m_list;
    QLabel* m_summary;
};

#endif // KORVOHDR_STUDIO_EXPOSURE_STRIP_H
