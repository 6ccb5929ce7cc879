#ifndef KORVOHDR_STUDIO_PREFERENCES_DIALOG_H
#define KORVOHDR_STUDIO_PREFERENCES_DIALOG_H

#include <QtWidgets/QDialog>

class QCheckBox;
class QComboBox;

// The defaults for new documents (alignment and its model, method, GPU) and the interface
// language, kept by KorvoHDRConfig, and the depth of saved PNG and TIFF
// pictures. Open documents keep their own switches.
class PreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    // Writes the choices to the settings.
    void accept() override;

private:
    QCheckBox* m_align;
    QCheckBox* m_fusion;
    QComboBox* m_alignModel;
    QCheckBox* m_gpu;
    QCheckBox* m_sixteenBits;
    QComboBox* m_language;
};

#endif // KORVOHDR_STUDIO_PREFERENCES_DIALOG_H
