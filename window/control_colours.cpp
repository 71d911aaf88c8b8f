/*
 * Turns the colours wanted for a control into palette entries on its widget. applyColours gets
 * from colourRoles the two palette roles that the kind of control paints with, passes each wanted
 * colour through resolveColour with the widget's present colour as the fallback, and sets the
 * finished palette in one call. A colour that asks for menu text is looked up at that moment, so a
 * later change of the desktop's palette needs another call.
 */
#include "window/control_colours.h"

#include <QApplication>
#include <QWidget>

namespace tarvelin::window {

QColor menuTextColour() {
    return QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText);
}

QColor resolveColour(const ColourSpec& wanted, const QColor& styleColour) {
    switch (wanted.source) {
    case ColourSource::Rgb:
        return QColor(wanted.red, wanted.green, wanted.blue);
    case ColourSource::MenuText:
        return menuTextColour();
    case ColourSource::Style:
        break;
    }
    // Reached for the Style source, which leaves the caller's colour as it was.
    return styleColour;
}

ColourRoles colourRoles(ControlKind kind) {
    switch (kind) {
    case ControlKind::TextBox:
    case ControlKind::FileListBox:
        return {QPalette::Text, QPalette::Base};
    case ControlKind::Button:
    case ControlKind::GraphicalButton:
        return {QPalette::ButtonText, QPalette::Button};
    case ControlKind::Label:
        break;
    }
    return {QPalette::WindowText, QPalette::Window};
}

void applyColours(QWidget& widget, ControlKind kind, const ColourSpec& foreground,
                  const ColourSpec& background) {
    const ColourRoles roles = colourRoles(kind);
    QPalette palette = widget.palette();
    // Every colour group, so the control keeps its colours when its window is inactive.
    palette.setColor(roles.foreground, resolveColour(foreground, palette.color(roles.foreground)));
    palette.setColor(roles.background, resolveColour(background, palette.color(roles.background)));
    widget.setPalette(palette);
    // A label paints nothing behind its text unless told to.
    if (roles.background == QPalette::Window && background.source != ColourSource::Style) {
        widget.setAutoFillBackground(true);
    }
}

} // namespace tarvelin::window
