#ifndef KORVOHDR_STUDIO_THEME_H
#define KORVOHDR_STUDIO_THEME_H

class QApplication;

// A dark, neutral look: grey without colour cast around the picture, so that
// nothing next to it changes how its colours and brightness are judged.
void applyStudioTheme(QApplication& app);

#endif // KORVOHDR_STUDIO_THEME_H
