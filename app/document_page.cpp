/*
 * Builds one tab: a splitter with the canvas, which takes all extra width, and the exposure strip,
 * neither collapsible below its minimum. Once setDocument is called, the page owns the document
 * and deletes it in its destructor before the child widgets go.
 */
#include "document_page.h"

#include "exposure_strip.h"
#include "studio_document.h"

#include <KorvoHDRCanvas.h>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QSplitter>

DocumentPage::DocumentPage(const QList<QAction*>& mergeSwitches, QWidget* parent)
    : QWidget(parent)
{
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_canvas = new KorvoHDRCanvas(splitter);
    m_canvas->setMinimumSize(320, 240);
    m_strip = new ExposureStrip(mergeSwitches, splitter);
    splitter->addWidget(m_canvas);
    splitter->addWidget(m_strip);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
}

DocumentPage::~DocumentPage()
{
    // The document goes first: its tool is told while the canvas still exists.
    delete m_document;
}

void DocumentPage::setDocument(StudioDocument* document)
{
    m_document = document;
    // Parenting ties the document's lifetime to the page; the strip then rereads it on every
    // changed signal.
    document->setParent(this);
    m_strip->setDocument(document);
    connect(document, &StudioDocument::changed, m_strip, &ExposureStrip::refresh);
}
