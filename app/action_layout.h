#ifndef KORVOHDR_STUDIO_ACTION_LAYOUT_H
#define KORVOHDR_STUDIO_ACTION_LAYOUT_H

#include <QtCore/QHash>
#include <QtCore/QString>

class QMainWindow;
class QMenu;
class QToolBar;

// The menus, the toolbar and the submenus built from the action definition
// file. The actions themselves come from KorvoHDRActionManager; this reads the
// file's layout attributes ("inside", "shortcutkey", "checkable", "tip"),
// which the library leaves to its host.
struct ActionLayout
{
    QHash<QString, QMenu*> menus;     // by the "name" of their "Menu" element
    QHash<QString, QMenu*> submenus;  // by the "name" of their "Submenu" element
    QToolBar* toolBar = nullptr;
    QString error;                    // why the file could not be read, if it could not
};

ActionLayout buildActionLayout(const QString& actionFile, QMainWindow* window);

#endif // KORVOHDR_STUDIO_ACTION_LAYOUT_H
