#pragma once

namespace tarvelin::cli {

// The program `tarvelin`: reads its command line and opens the window (by becoming the
// window program beside it), or tidies or checks without one. Gives the exit status.
int runProgram(int argc, char* argv[]);

// Whether the window could reach a display, by the platform Qt is told to use
// (QT_QPA_PLATFORM) and the X11 and Wayland displays named (DISPLAY, WAYLAND_DISPLAY); null
// for an unset variable.
bool displayReachable(const char* platform, const char* x11, const char* wayland);

} // namespace tarvelin::cli
