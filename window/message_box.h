#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace tarvelin::window {

// Room a title bar takes beside its title: the window's icon and its buttons, in pixels.
inline constexpr int kTitleBarAllowance = 120;

// The width a message box needs for its whole title to show, in its own font.
int titleWidth(const QMessageBox& box);

// Shows `text` under `title` in a modal box with no icon and one "确定" button, wide enough
// for its whole title; returns when it is closed.
void showMessageBox(QWidget* parent, const QString& title, const QString& text);

} // namespace tarvelin::window
