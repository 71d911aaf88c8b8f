#pragma once

#include "window/control_row.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QRect>
#include <QString>

class QWidget;

// What a row of the layout table means in Qt: pixels from twips, colours, fonts, and the
// tight lines of a label.
namespace tarvelin::window {

// Twips in one inch.
inline constexpr int kTwipsPerInch = 1440;

// A length in twips as pixels at `dpi` logical dots per inch, rounded to the nearest pixel.
int twipsToPixels(int twips, qreal dpi);

// A rectangle in twips as pixels at `dpi` logical dots per inch.
QRect twipsToPixels(const TwipRect& rect, qreal dpi);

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

// The writing system of a Windows character set number (134: simplified Chinese); Any for
// the ones this program does not use.
QFontDatabase::WritingSystem writingSystemOfCharset(int charset);

// The installed family to use for `family` in `system`: the family itself when it is
// installed and writes `system`, else an installed Song-style (serif) family that writes it,
// else any family that writes it, else `family` as it is, for the font matcher to replace.
QString resolveFamily(const QString& family, QFontDatabase::WritingSystem system);

// `base` made into the font of `wanted`: its family and size when given, normal weight, no style.
QFont tableFont(const FontSpec& wanted, const QFont& base);

// Rich text that shows `caption` as it is, wrapped with one line every `pitch` pixels: the
// line pitch of a Song-style font, which the CJK families that stand in for one exceed.
QString tightLines(const QString& caption, int pitch);

} // namespace tarvelin::window
