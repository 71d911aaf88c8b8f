#pragma once

#include <QPushButton>

namespace tarvelin::window {

// A push button of the form. Space and, while it has the focus, Enter press it; it is never
// a default button, so Enter elsewhere in the window does not.
class FormButton final : public QPushButton {
    Q_OBJECT

public:
    explicit FormButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tarvelin::window
