// korvohdr-studio [EXPOSURE...]: the desktop program. Files given on the
// command line are opened as one bracket.

#include "studio_host.h"
#include "studio_theme.h"
#include "studio_window.h"

#include <KorvoHDRGpuInfo.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

int main(int argc, char* argv[])
{
    // The GPU probe tells why no GPU can be used in a message box when a
    // QApplication exists. Most photographers' machines have no NVIDIA GPU;
    // a box at every start would only nag them, so the probe runs first and
    // its note goes to the log. The window shows the GPU switch disabled.
    KorvoHDRGpuInfo::getInstance();

    QApplication app(argc, argv);
    setStudioIdentity();
    applyStudioTheme(app);

    // Made absolute before the program's data folder becomes the current directory.
    QStringList exposures;
    for (const QString& argument : QApplication::arguments().mid(1))
        exposures << QFileInfo(argument).absoluteFilePath();

    QString error;
    if (!prepareStudioHost({defaultStudioHome(), defaultToolsDir(), studioActionFile()}, error)) {
        QMessageBox::critical(nullptr, QApplication::applicationName(), error);
        return 1;
    }

    StudioWindow window;
    window.show();
    if (!exposures.isEmpty())
        QTimer::singleShot(0, &window, [&window, exposures] { window.openExposures(exposures); });
    return app.exec();
}
