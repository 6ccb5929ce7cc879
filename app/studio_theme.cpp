/*
 * Sets the application-wide look once, on the QApplication itself, so it reaches every widget,
 * including those created later. The Fusion style comes first. A dark grey palette follows, with
 * its own disabled colours. A small style sheet then pads tool bars, tool buttons, status labels
 * and tabs. Last, a window icon is built from several PNG sizes.
 */
#include "studio_theme.h"

#include <QtGui/QIcon>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

void applyStudioTheme(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Every grey has equal red, green and blue, so nothing around the picture carries a colour
    // cast. Base is darker than window, so input fields sit below their surroundings.
    const QColor window(45, 45, 45);
    const QColor base(32, 32, 32);
    const QColor text(222, 222, 222);
    const QColor disabledText(120, 120, 120);
    const QColor highlight(74, 110, 160);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(56, 56, 56));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(70, 70, 70));
    p.setColor(QPalette::Midlight, QColor(62, 62, 62));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(24, 24, 24));
    p.setColor(QPalette::Shadow, QColor(12, 12, 12));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(120, 160, 220));
    // setColor without a group sets all groups at once, so the disabled overrides must come after
    // those calls or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 70));
    app.setPalette(p);

    // The checked background #4a6ea0 equals highlight (74, 110, 160), so a checked tool button
    // matches the selection colour.
    app.setStyleSheet(QStringLiteral(
        "QToolBar { border: none; spacing: 4px; padding: 3px; }"
        "QToolButton { padding: 4px 8px; border-radius: 3px; }"
        "QToolButton:checked { background: #4a6ea0; color: white; }"
        "QToolButton:hover:!checked { background: #4a4a4a; }"
        "QStatusBar QLabel { padding: 0 8px; }"
        "QTabBar::tab { padding: 6px 14px; }"));

    QIcon icon;
    // %1 becomes each size, so 16 names the resource ending in -16.png; QIcon picks among these
    // sizes where the icon is drawn.
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/KorvoHDRStudio/icons/korvohdr-studio-%1.png").arg(size));
    app.setWindowIcon(icon);
}
