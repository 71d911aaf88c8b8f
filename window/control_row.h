#pragma once

#include <cstdint>

namespace tarvelin::window {

// Which kind of widget a row of a layout table makes.
enum class ControlKind {
    TextBox,         // one-line text field
    FileListBox,     // list of the entries of a file list
    Button,          // push button in the style's own colours
    GraphicalButton, // push button painted in the row's colours
    Label,           // static text; takes no focus
};

// Where a colour of a layout table comes from.
enum class ColourSource {
    Style,    // whatever the style paints with
    Rgb,      // the row's fixed red, green and blue
    MenuText, // system colour 7: the desktop's menu-text colour
};

// A colour of a layout table.
struct ColourSpec {
    ColourSource source = ColourSource::Style;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// The style's own colour.
inline constexpr ColourSpec kStyleColour{};
// The desktop's menu-text colour.
inline constexpr ColourSpec kMenuTextColour{ColourSource::MenuText};

// A fixed colour.
constexpr ColourSpec rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return ColourSpec{ColourSource::Rgb, red, green, blue};
}

// A font of a layout table: the application's default font when `family` is null. Every
// table font has normal weight and no style.
struct FontSpec {
    const char* family = nullptr; // UTF-8
    double points = 0;            // size in points; 0 keeps the default size
    int charset = 0;              // the character set the family must write
};

// A rectangle in twips (1440 per inch), relative to the form's client area.
struct TwipRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// One row of a layout table: everything that makes and places one control.
struct ControlRow {
    const char* name;    // the control's name
    int index;           // its index in a control array, or -1 when it is none
    ControlKind kind;    // what it is
    const char* caption; // its text at start, UTF-8, shown as it is
    TwipRect rect;       // where it lies
    ColourSpec foreground;
    ColourSpec background;
    FontSpec font;
    int tabIndex; // its place in the tab order, from 0
};

} // namespace tarvelin::window
