/*
 * Builds a form of six controls, each filled from its stored setting in the constructor, and
 * writes them all back only in accept; Cancel leaves every setting unchanged. The alignment-model
 * combo carries the AlignModel value as item data and the language combo carries the language
 * code, so accept reads currentData rather than the visible text.
 */
#include "preferences_dialog.h"

#include "merge_method_preference.h"
#include "alignment_preference.h"
#include "picture_saving.h"
#include "studio_host.h"

#include <KorvoHDRConfig.h>
#include <KorvoHDRGpuInfo.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

PreferencesDialog::PreferencesDialog(QWidget* parent)
    : QDialog(parent),
      m_align(new QCheckBox(tr("Align the exposures of new documents"), this)),
      m_fusion(new QCheckBox(tr("Fuse the exposures of new documents (else their weighted mean)"), this)),
      m_alignModel(new QComboBox(this)),
      m_gpu(new QCheckBox(tr("Merge on the GPU"), this)),
      m_sixteenBits(new QCheckBox(tr("Save PNG and TIFF pictures with 16 bits per channel"), this)),
      m_language(new QComboBox(this))
{
    setWindowTitle(tr("Preferences"));
    m_align->setChecked(KorvoHDRConfig::align());
    m_fusion->setChecked(fusesNewDocuments());
    // The item data is the enum's int value; findData matches it below and accept casts it back.
    m_alignModel->addItem(tr("Rotation, scale and perspective (sub-pixel)"),
                          int(KorvoHDRMergeOptions::Homography));
    m_alignModel->addItem(tr("Rotation and scale (sub-pixel)"), int(KorvoHDRMergeOptions::Similarity));
    m_alignModel->addItem(tr("Shift by whole pixels"), int(KorvoHDRMergeOptions::Translation));
    // findData returns -1 for a stored model that is not in the list, and qMax then selects the
    // first item.
    m_alignModel->setCurrentIndex(qMax(0, m_alignModel->findData(int(preferredAlignModel()))));
    m_alignModel->setToolTip(tr("Hand-held brackets turn, zoom and tilt a little between frames; "
                                "following that keeps the corners of the merge sharp."));
    m_sixteenBits->setChecked(savesSixteenBits());
    m_sixteenBits->setToolTip(tr("The merge is made again at full precision for saving: smooth skies "
                                 "after any edit. JPEG keeps 8 bits, and so does a tool's result."));

    // Without a usable GPU the box is disabled but still shows the stored choice.
    const bool gpuUsable = KorvoHDRGpuInfo::getInstance()->isCudaCapable();
    m_gpu->setEnabled(gpuUsable);
    m_gpu->setChecked(KorvoHDRConfig::useCuda());
    if (!gpuUsable)
        m_gpu->setToolTip(tr("No usable NVIDIA GPU was found."));

    const QStringList codes = KorvoHDRConfig::languageList(KorvoHDRConfig::LanguageCode);
    const QStringList names = KorvoHDRConfig::languageList(KorvoHDRConfig::LanguageName);
    // Stops at the shorter list, so a code is never paired with a missing name.
    for (int i = 0; i < codes.size() && i < names.size(); ++i)
        m_language->addItem(names.at(i), codes.at(i));
    // A stored language that is not among the codes selects the first entry.
    m_language->setCurrentIndex(qMax(0, codes.indexOf(KorvoHDRConfig::language())));

    auto* form = new QFormLayout;
    form->addRow(tr("Alignment:"), m_align);
    form->addRow(tr("Method:"), m_fusion);
    form->addRow(tr("Follow:"), m_alignModel);
    form->addRow(tr("GPU:"), m_gpu);
    form->addRow(tr("Saving:"), m_sixteenBits);
    form->addRow(tr("Language:"), m_language);
    auto* note = new QLabel(tr("Open documents keep their own switches. A new language "
                               "takes effect when KorvoHDR Studio starts again."), this);
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

void PreferencesDialog::accept()
{
    KorvoHDRConfig::setAlign(m_align->isChecked());
    setFusesNewDocuments(m_fusion->isChecked());
    setPreferredAlignModel(KorvoHDRMergeOptions::AlignModel(m_alignModel->currentData().toInt()));
    // A disabled box is not written, so a stored GPU choice survives a run on a machine without a
    // usable GPU.
    if (m_gpu->isEnabled())
        KorvoHDRConfig::setUseCuda(m_gpu->isChecked());
    // Saved before syncToolLanguage, which copies KorvoHDRConfig::language() into
    // ./settings/config.ini.
    KorvoHDRConfig::setLanguage(m_language->currentData().toString());
    setSavesSixteenBits(m_sixteenBits->isChecked());
    syncToolLanguage();
    QDialog::accept();
}
