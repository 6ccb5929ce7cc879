/*
 * Builds a main window's menu bar entries, one toolbar and submenus from an XML action file, and
 * places actions looked up by name in KorvoHDRActionManager into them. buildActionLayout reads and
 * parses the file, creates the toolbar, then walks the root's child elements in document order.
 * places and shortcuts split the "inside" and "shortcutkey" attributes, and dressAction applies
 * shortcuts, checkability and tips. Places are looked up among the menus built so far, so a Menu
 * element must come before any element that names it; a place that matches nothing is skipped
 * silently.
 */
#include "action_layout.h"

#include <KorvoHDRActionManager.h>

#include <QtCore/QFile>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolBar>
#include <QtXml/QDomDocument>

namespace {

// The "inside" value that puts an element on the toolbar rather than in a menu; it is tested
// before the menus, so a Menu of this name could never receive entries.
const QString kToolbarPlace = QStringLiteral("Toolbar");

// Splits "inside" at commas and drops parts that are empty after trimming, so a missing attribute
// or "File,,Edit" gives no place or only the real ones.
QStringList places(const QDomElement& element)
{
    QStringList result;
    for (const QString& place : element.attribute(QStringLiteral("inside")).split(QLatin1Char(',')))
        if (!place.trimmed().isEmpty())
            result << place.trimmed();
    return result;
}

// Splits "shortcutkey" at semicolons and parses each trimmed part as portable text such as
// "Ctrl+S"; empty parts are dropped.
QList<QKeySequence> shortcuts(const QDomElement& element)
{
    QList<QKeySequence> result;
    for (const QString& text : element.attribute(QStringLiteral("shortcutkey")).split(QLatin1Char(';')))
        if (!text.trimmed().isEmpty())
            result << QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
    return result;
}

// Shortcuts are set only when the file names some, so otherwise the action keeps its own;
// checkable is always overwritten and is on only for the exact text "true".
void dressAction(QAction* action, const QDomElement& element)
{
    const QList<QKeySequence> keys = shortcuts(element);
    if (!keys.isEmpty())
        action->setShortcuts(keys);
    action->setCheckable(element.attribute(QStringLiteral("checkable")) == QLatin1String("true"));
    const QString tip = element.attribute(QStringLiteral("tip"));
    if (!tip.isEmpty()) {
        // Without a tip neither the status tip nor the tool tip is touched. With tip "Merge" and
        // shortcutkey "Ctrl+M;F5" the tool tip reads "Merge (Ctrl+M)" in native notation: only the
        // first shortcut is shown.
        action->setStatusTip(tip);
        // The tool tip names the shortcut too, as photographers look for it there.
        action->setToolTip(keys.isEmpty() ? tip
                                          : QStringLiteral("%1 (%2)").arg(tip, keys.first().toString(
                                                                                   QKeySequence::NativeText)));
    }
}

} // namespace

// On an open or parse failure the returned layout has only `error` set, with no toolbar or menus,
// so callers must check `error` first; parse errors read "path:line: message".
ActionLayout buildActionLayout(const QString& actionFile, QMainWindow* window)
{
    ActionLayout layout;
    QFile file(actionFile);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly)) {
        layout.error = QStringLiteral("%1: %2").arg(actionFile, file.errorString());
        return layout;
    }
    QString message;
    int line = 0;
    if (!document.setContent(&file, &message, &line)) {
        layout.error = QStringLiteral("%1:%2: %3").arg(actionFile).arg(line).arg(message);
        return layout;
    }

    KorvoHDRActionManager* actions = KorvoHDRActionManager::getInstance(QString());
    // The toolbar is created before any element is read, so it exists even when no element places
    // anything on it.
    layout.toolBar = window->addToolBar(QObject::tr("Main"));
    layout.toolBar->setObjectName(QStringLiteral("mainToolBar"));
    layout.toolBar->setMovable(false);
    layout.toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);

    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        const QString name = e.attribute(QStringLiteral("name"));
        if (tag == QLatin1String("Menu")) {
            // The title defaults to the name. A second Menu with the same name adds another menu
            // and replaces the first in `menus`, so later places go to the newer one.
            QMenu* menu = window->menuBar()->addMenu(e.attribute(QStringLiteral("title"), name));
            menu->setObjectName(name);
            layout.menus.insert(name, menu);
            continue;
        }
        const QStringList where = places(e);
        if (tag == QLatin1String("Separator")) {
            for (const QString& place : where) {
                if (place == kToolbarPlace)
                    layout.toolBar->addSeparator();
                else if (QMenu* menu = layout.menus.value(place))
                    menu->addSeparator();
            }
        } else if (tag == QLatin1String("Submenu")) {
            for (const QString& place : where) {
                if (QMenu* menu = layout.menus.value(place)) {
                    // A submenu is made in every menu it names, all with the same title;
                    // `submenus` keeps only the last one, and submenus are never used as places.
                    QMenu* submenu = menu->addMenu(name);
                    submenu->setObjectName(name);
                    layout.submenus.insert(name, submenu);
                }
            }
        } else if (tag == QLatin1String("Action")) {
            QAction* action = actions->getActionByName(name);
            // A name the action manager does not know is skipped without an error.
            if (!action)
                continue;
            dressAction(action, e);
            // Shortcuts must work also when the menu bar is hidden (full screen).
            window->addAction(action);
            // The same QAction goes into each place, so its checked and enabled state is shared by
            // the menu entry and the toolbar button.
            for (const QString& place : where) {
                if (place == kToolbarPlace)
                    layout.toolBar->addAction(action);
                else if (QMenu* menu = layout.menus.value(place))
                    menu->addAction(action);
            }
        }
    }
    return layout;
}
