#ifndef KORVOHDR_STUDIO_DOCUMENT_PAGE_H
#define KORVOHDR_STUDIO_DOCUMENT_PAGE_H

#include <QtWidgets/QWidget>

class ExposureStrip;
class KorvoHDRCanvas;
class QAction;
class StudioDocument;

// One tab: the canvas with the exposures strip beside it. The page owns the
// document and its canvas.
class DocumentPage : public QWidget
{
    Q_OBJECT

public:
    DocumentPage(const QList<QAction*>& mergeSwitches, QWidget* parent = nullptr);
    ~DocumentPage() override;

    KorvoHDRCanvas* canvas() const { return m_canvas; }
    ExposureStrip* strip() const { return m_strip; }
    StudioDocument* document() const { return m_document; }
    // Takes `document` over; it must show its pictures on canvas().
    void setDocument(StudioDocument* document);

private:
    KorvoHDRCanvas* m_canvas;
    ExposureStrip* m_strip;
    StudioDocument* m_document = nullptr;
};

#endif // KORVOHDR_STUDIO_DOCUMENT_PAGE_H
