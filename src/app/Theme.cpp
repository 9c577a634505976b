/*
 * Switches the whole application between its original style and Fusion with a light or dark
 * palette. Two static values carry state between calls: the name of the style found at the first
 * call, and whether a theme was ever applied. The first call must therefore come before any other
 * code replaces the style.
 */
#include "app/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace dravo {

namespace {

QPalette lightPalette(const QStyle& fusion) { return fusion.standardPalette(); }

QPalette darkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor base(0x1e, 0x1e, 0x20);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor disabledText(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x29));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4c));
    p.setColor(QPalette::Midlight, QColor(0x3c, 0x3c, 0x40));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x33));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5a, 0x9c, 0xf8));
    p.setColor(QPalette::LinkVisited, QColor(0xa0, 0x80, 0xe0));
    // The calls above set a role for all colour groups at once, disabled included, so these
    // overrides have to come after them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

}  // namespace

void applyTheme(int theme) {
    // The platform's own style, remembered before the first change so that
    // "follow the platform" can come back to it.
    static const QString platformStyle = QApplication::style()->name();
    // At start-up the program already has the platform's style and palette.
    static bool changed = false;
    // A first call with 0 leaves everything untouched. After 1 and then 0 the flag is set, and the
    // restoring branch below runs.
    if (theme == 0 && !changed) return;
    changed = true;

    if (theme == 0) {
        QStyle* style = QStyleFactory::create(platformStyle);
        // If the style cannot be created, the current style and palette both stay, so the two
        // never get mixed.
        if (!style) return;
        QApplication::setStyle(style);
        // The palette set for Fusion would otherwise remain, leaving dark colours on the
        // platform's style.
        QApplication::setPalette(style->standardPalette());
        return;
    }
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    // The application takes ownership of the style, which stays alive while it is in use, so
    // reading its palette on the next line is valid. Setting the palette last makes it the one
    // that counts.
    QApplication::setStyle(fusion);
    QApplication::setPalette(theme == 1 ? lightPalette(*fusion) : darkPalette());
}

}  // namespace dravo
