#pragma once

#include <QString>

namespace tarvelin::window {

// Rich text that shows `caption` as it is, wrapped with one line every `pitch` pixels: the
// line pitch of a Song-style font, which the CJK families that stand in for one exceed.
QString tightLines(const QString& caption, int pitch);

} // namespace tarvelin::window
