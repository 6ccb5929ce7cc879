/*
 * Wraps one bracket around a KorvoHDRContext that holds the merge and tool results, and a canvas
 * that shows them. Every change of result, tool or view goes through showAfter, which applies the
 * change and then puts the current view's image on the canvas. The whole last MergeOutcome is
 * kept, so the tool can be applied again to its result and the before view can use its reference
 * and offsets.
 */
#include "studio_document.h"

#include "canvas_view.h"

#include <IKorvoTool.h>
#include <KorvoHDRCanvas.h>
#include <KorvoHDRContext.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QPainter>

StudioDocument::StudioDocument(quint64 key, const QList<Exposure>& exposures, KorvoHDRCanvas* canvas,
                               QObject* parent)
    : QObject(parent), m_key(key), m_context(new KorvoHDRContext(this)), m_canvas(canvas),
      m_exposures(exposures)
{
    // The context shows its results on the canvas, so it gets it first.
    m_context->setCanvas(canvas);
    // The context is named after the bracket until markSaved replaces the name with the saved
    // path.
    m_context->setFileName(title());
}

StudioDocument::~StudioDocument()
{
    if (m_tool)
        m_tool->deactivate();
}

QList<QImage> StudioDocument::images() const
{
    QList<QImage> images;
    for (const Exposure& e : m_exposures)
        images << e.image;
    return images;
}

QStringList StudioDocument::exposurePaths() const
{
    QStringList paths;
    for (const Exposure& e : m_exposures)
        paths << e.path;
    return paths;
}

void StudioDocument::setMergeOutcome(const MergeOutcome& outcome)
{
    m_outcome = outcome;
    // A new outcome without a motion mask switches the mask view back to the picture.
    if (!hasMotionMask() && m_view == View::MotionMask)
        m_view = View::Picture;
    // The context keeps the results and shows each on the canvas as it gets it.
    showAfter([this] {
        // Reads m_outcome, which was already replaced above, so the tool is applied to the new
        // result.
        m_context->setHdrResult(m_outcome.result);
        if (m_tool)
            m_context->setTonemappingResult(m_tool->apply(m_outcome.result));
    });
    m_modified = true;
    m_context->setSaveAble(true);
    Q_EMIT changed();
}

void StudioDocument::setTool(IKorvoTool* tool)
{
    // Setting the same tool again does nothing and leaves the modified flag alone.
    if (tool == m_tool)
        return;
    // The old tool is deactivated before the new one is activated inside showAfter.
    if (m_tool)
        m_tool->deactivate();
    m_tool = tool;
    m_context->setCurrentTool(tool);
    showAfter([this, tool] {
        if (tool) {
            tool->activate(m_context);
            m_context->setTonemappingResult(tool->apply(m_outcome.result));
        } else {
            // With no tool, picture() returns the HDR result, which is set again here so the
            // canvas shows it.
            m_context->setTonemappingResult(QImage());
            m_context->setHdrResult(m_outcome.result);
        }
    });
    m_modified = true;
    Q_EMIT changed();
}

QImage StudioDocument::picture() const
{
    return m_tool ? m_context->getTonemappingResult() : m_context->getHdrResult();
}

int StudioDocument::referenceIndex() const
{
    const int n = int(m_exposures.size());
    const int chosen = m_outcome.options.referenceExposure();
    // A negative or out-of-range choice falls back to the middle exposure: five exposures give (5
    // - 1) / 2 = 2, and four give 1.
    return chosen >= 0 && chosen < n ? chosen : (n - 1) / 2;
}

QImage StudioDocument::alignedReference() const
{
    const int index = referenceIndex();
    // With no exposures, n is 0 and the index comes out as 0, which this check rejects.
    if (index < 0 || index >= m_exposures.size())
        return QImage();
    const QImage& exposure = m_exposures.at(index).image;
    const QList<QPoint> offsets = m_outcome.report.offsets();
    // An index beyond the report's offsets counts as no shift.
    const QPoint offset = index < offsets.size() ? offsets.at(index) : QPoint();
    if (offset.isNull())
        return exposure.convertToFormat(QImage::Format_RGB32);
    // Alignment moves exposure content by the offset; what it uncovers is black.
    QImage placed(exposure.size(), QImage::Format_RGB32);
    placed.fill(Qt::black);
    QPainter painter(&placed);
    painter.drawImage(offset, exposure);
    return placed;
}

bool StudioDocument::hasMotionMask() const
{
    return !m_outcome.report.motionMask().isNull();
}

void StudioDocument::setView(View view)
{
    if (view == View::MotionMask && !hasMotionMask())
        view = View::Picture;
    if (view == m_view)
        return;
    m_view = view;
    // An empty change still redraws the canvas for the new view.
    showAfter([] {});
    Q_EMIT changed();
}

namespace {

// The treated regions tinted red over the picture, as strong as the mask.
QImage maskOverlay(const QImage& picture, const QImage& mask)
{
    QImage tint(picture.size(), QImage::Format_ARGB32);
    tint.fill(QColor(255, 40, 40));
    // The mask is stretched to the picture's size so every pixel has a mask value; half of that
    // value becomes the tint's alpha, so 255 gives 127.
    const QImage alpha = mask.convertToFormat(QImage::Format_Grayscale8)
                             .scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    for (int y = 0; y < tint.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(tint.scanLine(y));
        const uchar* a = alpha.constScanLine(y);
        for (int x = 0; x < tint.width(); ++x)
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), a[x] / 2);
    }
    QImage overlay = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&overlay);
    painter.drawImage(0, 0, tint);
    return overlay;
}

} // namespace

void StudioDocument::showAfter(const std::function<void()>& changeImages)
{
    // The context's setters already put the picture on the canvas; only the
    // other views need a picture of their own.
    auto present = [this, &changeImages] {
        changeImages();
        if (m_view == View::Before)
            m_canvas->setImage(alignedReference(), QRectF());
        else if (m_view == View::MotionMask)
            m_canvas->setImage(maskOverlay(picture(), m_outcome.report.motionMask()), QRectF());
        else
            m_canvas->setImage(picture(), QRectF());
    };
    // The first showing sets the image directly; later ones go through keepViewWhile so the zoom
    // and position stay where they were.
    if (m_shown) {
        canvasview::keepViewWhile(m_canvas, present);
    } else {
        present();
        m_shown = true;
    }
}

QString StudioDocument::title() const
{
    if (m_exposures.isEmpty())
        return QString();
    const QString first = QFileInfo(m_exposures.first().path).completeBaseName();
    const QString last = QFileInfo(m_exposures.last().path).completeBaseName();
    // "IMG_1.jpg" through "IMG_5.jpg" give "IMG_1 – IMG_5"; a single exposure gives just its base
    // name.
    return m_exposures.size() == 1 ? first : QStringLiteral("%1 – %2").arg(first, last);
}

QString StudioDocument::suggestedSavePath() const
{
    if (!m_savePath.isEmpty())
        return m_savePath;
    if (m_exposures.isEmpty())
        return QString();
    const QFileInfo first(m_exposures.first().path);
    // "/shots/IMG_1.jpg" proposes "/shots/IMG_1_hdr.jpg" until markSaved sets m_savePath.
    return first.dir().filePath(first.completeBaseName() + QStringLiteral("_hdr.jpg"));
}

void StudioDocument::markSaved(const QString& path)
{
    m_savePath = path;
    m_modified = false;
    m_context->setFileName(path);
    Q_EMIT changed();
}
