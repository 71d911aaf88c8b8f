/*
 * Wraps a caption in one paragraph of fixed line pitch; the caption is escaped and filled in last,
 * so neither markup nor "%1" in it takes effect.
 */
#include "window/tight_lines.h"

namespace tarvelin::window {

QString tightLines(const QString& caption, int pitch) {
    return QStringLiteral("<p style=\"margin:0; line-height:%1px; -qt-line-height-type:fixed\">"
                          "%2</p>")
        .arg(pitch)
        .arg(caption.toHtmlEscaped());
}

} // namespace tarvelin::window
