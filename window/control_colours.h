#pragma once

#include "window/control_row.h"

#include <QColor>
#include <QPalette>

class QWidget;

namespace tarvelin::window {

// System colour 7, the desktop's menu-text colour: the text colour (QPalette::WindowText)
// of the palette the desktop gives menus, which is the application palette when it gives
// menus none of their own.
QColor menuTextColour();

// The colour `wanted` names, or `styleColour` when it leaves the colour to the style.
QColor resolveColour(const ColourSpec& wanted, const QColor& styleColour);

// The palette roles a control of `kind` paints its text and its background with.
struct ColourRoles {
    QPalette::ColorRole foreground;
    QPalette::ColorRole background;
};
ColourRoles colourRoles(ControlKind kind);

// Paints `widget`, a control of `kind`, in `foreground` on `background`.
void applyColours(QWidget& widget, ControlKind kind, const ColourSpec& foreground,
                  const ColourSpec& background);

} // namespace tarvelin::window
