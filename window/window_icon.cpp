/*
 * Draws the SVG resource afresh at each size, so small icons are not scaled down from large ones;
 * an SVG that does not load gives an empty icon.
 */
#include "window/window_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace tarvelin::window {

QIcon programIcon() {
    QSvgRenderer renderer(QStringLiteral(":/tarvelin/tarvelin.svg"));
    QIcon icon;
    if (!renderer.isValid()) {
        return icon;
    }
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined, so it is cleared before drawing.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tarvelin::window
