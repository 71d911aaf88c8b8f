#pragma once

#include "window/control_row.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>

namespace tarvelin::window {

// The writing system of a Windows character set number (134: simplified Chinese); Any for
// the ones this program does not use.
QFontDatabase::WritingSystem writingSystemOfCharset(int charset);

// The installed family to use for `family` in `system`: the family itself when it is
// installed and writes `system`, else an installed Song-style (serif) family that writes it,
// else any family that writes it, else `family` as it is, for the font matcher to replace.
QString resolveFamily(const QString& family, QFontDatabase::WritingSystem system);

// `base` made into the font of `wanted`: its family and size when given, normal weight, no style.
QFont tableFont(const FontSpec& wanted, const QFont& base);

} // namespace tarvelin::window
