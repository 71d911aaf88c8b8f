#pragma once

#include <QIcon>

namespace tarvelin::window {

// The program's icon, drawn from its SVG at the sizes desktops ask for.
QIcon programIcon();

} // namespace tarvelin::window
