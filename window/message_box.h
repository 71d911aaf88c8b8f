#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace tarvelin::window {

// Room a title bar takes beside its title: the window's icon and its buttons, in pixels.
inline constexpr int kTitleBarAllowance = 120;

// The object name of the list a message box shows its details in.
inline constexpr const char* kDetailsName = "details";

// The share of the screen's height, and of its width, a list of details takes at most, so
// that the box with its text and button fits on the screen at any scaling.
inline constexpr double kDetailsHeightShare = 0.4;
inline constexpr double kDetailsWidthShare = 0.7;

// The width a message box needs for its whole title to show, in its own font.
int titleWidth(const QMessageBox& box);

// Shows `text` under `title` in a modal box with no icon and one "确定" button, wide enough
// for its whole title; returns when it is closed. Non-empty `details` (a list, one item a
// line) are shown under the text in a read-only area that scrolls and can be copied from,
// sized to the screen the box is shown on.
void showMessageBox(QWidget* parent, const QString& title, const QString& text,
                    const QString& details = {});

// Asks `text` under `title` in a modal box with no icon and the buttons "确定" and "取消";
// whether "确定" was chosen.
bool askInMessageBox(QWidget* parent, const QString& title, const QString& text);

} // namespace tarvelin::window
