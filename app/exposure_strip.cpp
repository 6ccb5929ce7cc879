/*
 * Builds the side panel for one document: a button per merge action, a summary label, and a list
 * with one thumbnail per exposure. setDocument makes the thumbnails once and calls refresh, which
 * rewrites every item's text and the summary from the document's exposures, reference index and
 * last merge. DocumentPage calls refresh on every changed signal. A double-click emits
 * referenceChosen with the item's row, which is the exposure's index because items are made in
 * exposures() order.
 */
#include "exposure_strip.h"

#include "alignment_preference.h"
#include "studio_document.h"

#include <QtCore/QFileInfo>
#include <QtGui/QAction>
#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace {

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

ExposureStrip::ExposureStrip(const QList<QAction*>& switches, QWidget* parent)
    : QWidget(parent), m_list(new QListWidget(this)), m_summary(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    layout->addWidget(heading(tr("Merge"), this));
    for (QAction* action : switches) {
        auto* button = new QToolButton(this);
        // The button shows and triggers the action, so a checkable switch shows the same state in
        // the menu and in the panel.
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(button);
    }
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);

    layout->addSpacing(6);
    layout->addWidget(heading(tr("Exposures"), this));
    m_list->setViewMode(QListView::ListMode);
    m_list->setIconSize(QSize(kThumbnailSize, kThumbnailSize));
    m_list->setSpacing(3);
    m_list->setUniformItemSizes(true);
    // No selection and no focus: a double-click is the list's only input.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setToolTip(tr("Double-click an exposure to make it the reference"));
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { Q_EMIT referenceChosen(m_list->row(item)); });
    layout->addWidget(m_list, 1);

    // Keeps room beside a thumbnail for the text lines; the splitter cannot squeeze the panel
    // below this.
    setMinimumWidth(kThumbnailSize + 240);
    setMaximumWidth(kThumbnailSize + 320);
}

void ExposureStrip::setDocument(StudioDocument* document)
{
    m_document = document;
    // The list is cleared before the null check, so a null document leaves an empty list and makes
    // refresh a no-op.
    m_list->clear();
    if (!document)
        return;
    // Thumbnails once; the texts follow every merge.
    for (const Exposure& exposure : document->exposures()) {
        auto* item = new QListWidgetItem(m_list);
        // The scaled image keeps its aspect ratio, so a landscape frame is 112 pixels wide and
        // less than that tall.
        item->setIcon(QPixmap::fromImage(exposure.image.scaled(
            kThumbnailSize, kThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        item->setToolTip(tr("%1\nDouble-click to make it the reference").arg(exposure.path));
    }
    refresh();
}

void ExposureStrip::refresh()
{
    if (!m_document)
        return;
    const QList<Exposure>& exposures = m_document->exposures();
    const MergeOutcome& merge = m_document->lastMerge();
    const QList<QPoint> offsets = merge.report.offsets();
    const int reference = m_document->referenceIndex();
    // value() gives a default Exposure, with 0 stops, when the reference index is out of range, so
    // the texts are still built.
    const double referenceStops = exposures.value(reference).stopsAboveDarkest;

    // Bounded by both counts, since the items were made in setDocument and the two lists may
    // differ in length.
    for (int i = 0; i < exposures.size() && i < m_list->count(); ++i) {
        const Exposure& e = exposures.at(i);
        QStringList lines;
        lines << QFileInfo(e.path).fileName();
        // The camera's settings and the stops from the reference, when the file tells them.
        const QString settings = exposureSettingsText(e.info);
        if (!settings.isEmpty())
            lines << settings;
        // Stops are taken from the reference: a reference at +2 EV and a frame at 0 gives "-2.0
        // EV". NaN gives an empty line, which the next line removes.
        lines << (i == reference ? tr("reference") : stopsText(e.stopsAboveDarkest - referenceStops));
        lines.removeAll(QString());
        const QList<QTransform> transforms = merge.report.transforms();
        // Offsets show only when the last merge aligned and reported this frame; turn and scale
        // show only for models other than translation that have a transform for it.
        if (merge.options.alignImages() && i < offsets.size()) {
            lines << tr("offset %1, %2 px").arg(offsets.at(i).x()).arg(offsets.at(i).y());
            if (merge.report.alignModel() != KorvoHDRMergeOptions::Translation && i < transforms.size())
                lines << tr("turned %1°, scale %2")
                             .arg(rotationDegreesOf(transforms.at(i)), 0, 'f', 2)
                             .arg(scaleOf(transforms.at(i)), 0, 'f', 4);
        } else
            lines << tr("not aligned");
        QListWidgetItem* item = m_list->item(i);
        item->setText(lines.join(QLatin1Char('\n')));
        QFont font = item->font();
        font.setBold(i == reference);
        item->setFont(font);
    }

    const KorvoHDRMergeReport& report = merge.report;
    QString summary = tr("%1 exposures, %2 × %3").arg(exposures.size())
                          .arg(merge.result.width()).arg(merge.result.height());
    if (report.ghostRegions() > 0)
        summary += QLatin1Char('\n') + tr("%n moving region(s) treated", nullptr, report.ghostRegions());
    if (!report.alignFallbackReason().isEmpty())
        summary += QLatin1Char('\n') + tr("Alignment: %1").arg(report.alignFallbackReason());
    if (report.gpuFellBack())
        summary += QLatin1Char('\n') + tr("The GPU failed (%1); the CPU merged instead.").arg(report.failedCall());
    m_summary->setText(summary);
}
