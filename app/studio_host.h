#ifndef KORVOHDR_STUDIO_HOST_H
#define KORVOHDR_STUDIO_HOST_H

#include <QtCore/QString>

// What the library expects of the program that hosts it, done once, in the
// order its singletons need: the settings below the current directory, the
// first-run defaults, the translation chosen by the "language" setting, the
// action file, then the tool plug-ins.
struct StudioHostSetup
{
    // The folder that becomes the current directory and holds "settings".
    QString homeDir;
    // The folder scanned for "*.tm" tool plug-ins.
    QString toolsDir;
    // The action definition file (a resource path by default).
    QString actionFile;
};

// The organisation and application names that place the program's own
// settings (and the library's first-run marker).
void setStudioIdentity();

// The per-user data folder of the program: its settings live there, not in
// whatever directory it was started from.
QString defaultStudioHome();
// bin/tools beside the program in the build tree, lib/korvohdr/tools when installed.
QString defaultToolsDir();
QString studioActionFile();

// Returns false, with `error` naming the folder, when the home folder cannot be
// made the current directory; everything after that step reports nothing.
bool prepareStudioHost(const StudioHostSetup& setup, QString& error);

// Keeps "./settings/config.ini" (read by the tool registry and the plug-ins)
// on the same language as the program's settings.
void syncToolLanguage();

#endif // KORVOHDR_STUDIO_HOST_H
