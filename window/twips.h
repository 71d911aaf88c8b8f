#pragma once

#include "window/control_row.h"

#include <QRect>

namespace tarvelin::window {

// Twips in one inch.
inline constexpr int kTwipsPerInch = 1440;

// A length in twips as pixels at `dpi` logical dots per inch, rounded to the nearest pixel.
int twipsToPixels(int twips, qreal dpi);

// A rectangle in twips as pixels at `dpi` logical dots per inch.
QRect twipsToPixels(const TwipRect& rect, qreal dpi);

} // namespace tarvelin::window
