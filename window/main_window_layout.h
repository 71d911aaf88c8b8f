#pragma once

#include "window/control_row.h"
#include "window/texts.h"

#include <array>
#include <cstddef>

namespace tarvelin::window {

// Its client area, in twips.
inline constexpr int kForm1ClientWidth = 5700;
inline constexpr int kForm1ClientHeight = 4140;
// Its background.
inline constexpr ColourSpec kForm1Background = kMenuTextColour;

// The Song-style fonts of the buttons and the labels (charset 134: simplified Chinese).
inline constexpr FontSpec kSong15{"宋体", 15.0, 134};
inline constexpr FontSpec kSong1425{"宋体", 14.25, 134};
inline constexpr FontSpec kDefaultFont{};

inline constexpr ColourSpec kRed = rgb(255, 0, 0);
inline constexpr ColourSpec kGreen = rgb(0, 255, 0);
inline constexpr ColourSpec kBlue = rgb(0, 0, 255);
inline constexpr ColourSpec kYellow = rgb(255, 255, 0);

// Names the rows of kControls, in the table's order.
enum class Control : std::size_t {
    PathField,
    SourceList,
    StartButton,
    QuitButton,
    FormatButton,
    Instructions,
    ContactPrompt,
    ContactIm,
    ContactMail,
};

// The controls of the main window.
inline constexpr std::array<ControlRow, 9> kControls{{
    {"Text1", -1, ControlKind::TextBox, "", {120, 120, 5295, 495}, kGreen, kBlue, kDefaultFont, 0},
    {"File1",
     -1,
     ControlKind::FileListBox,
     "",
     {120, 720, 2175, 810},
     kStyleColour,
     kYellow,
     kDefaultFont,
     2},
    {"Command2",
     -1,
     ControlKind::GraphicalButton,
     text::kStartButton,
     {2520, 720, 1335, 855},
     kStyleColour,
     kYellow,
     kSong15,
     3},
    {"Command3",
     -1,
     ControlKind::GraphicalButton,
     text::kQuitButton,
     {4080, 720, 1335, 855},
     kStyleColour,
     kYellow,
     kSong15,
     4},
    // Lies beyond the right edge of the client area, yet is reached with Tab.
    {"Command1",
     -1,
     ControlKind::Button,
     text::kFormatButton,
     {6000, 1800, 855, 495},
     kStyleColour,
     kStyleColour,
     kDefaultFont,
     1},
    {"Label1",
     1,
     ControlKind::Label,
     text::kInstructions,
     {120, 1920, 5175, 855},
     kRed,
     kMenuTextColour,
     kSong1425,
     6},
    {"Label1",
     0,
     ControlKind::Label,
     text::kContactPrompt,
     {120, 2880, 5175, 255},
     kRed,
     kMenuTextColour,
     kSong1425,
     5},
    {"Label2",
     -1,
     ControlKind::Label,
     text::kContactIm,
     {120, 3240, 4815, 375},
     kRed,
     kMenuTextColour,
     kSong1425,
     7},
    {"Label3",
     -1,
     ControlKind::Label,
     text::kContactMail,
     {120, 3600, 4695, 495},
     kRed,
     kMenuTextColour,
     kSong1425,
     8},
}};

// The row of `control`.
constexpr const ControlRow& controlRow(Control control) {
    return kControls[static_cast<std::size_t>(control)];
}

} // namespace tarvelin::window
