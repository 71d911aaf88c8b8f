/*
 * Turns a first, unmodified press of Return or keypad Enter into click() and hands each other key
 * press, Space and auto-repeats included, to QPushButton, with default-button behaviour switched
 * off.
 */
#include "window/form_button.h"

#include <QKeyEvent>

namespace tarvelin::window {

FormButton::FormButton(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::StrongFocus);
}

void FormButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

} // namespace tarvelin::window
