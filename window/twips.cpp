/*
 * Converts lengths and rectangles from twips to whole pixels, rounding each value separately; at
 * 96 dpi 15 twips make one pixel.
 */
#include "window/twips.h"

#include <cmath>

namespace tarvelin::window {

int twipsToPixels(int twips, qreal dpi) {
    return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

QRect twipsToPixels(const TwipRect& rect, qreal dpi) {
    return QRect(twipsToPixels(rect.left, dpi), twipsToPixels(rect.top, dpi),
                 twipsToPixels(rect.width, dpi), twipsToPixels(rect.height, dpi));
}

} // namespace tarvelin::window
