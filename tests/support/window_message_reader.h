#pragma once

#include "window/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <vector>

namespace tarvelin::testing {

// Reads the message boxes the window shows and closes each with its OK button, as a user
// would. It looks every few milliseconds, from the event loop of the box itself.
class WindowMessageReader {
public:
    // What one box showed.
    struct Box {
        QString title;
        // The words the user reads: for a list of files, the whole list.
        QString text;
        // The summary above a list of files; its list's size, and the screen's area for
        // windows where it was shown.
        QString summary;
        QSize detailsSize;
        QRect screen;
        // Where the box stood, its frame included.
        QRect frame;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttonCount = 0;
        bool hadOkButton = false;
        // The words on its OK button, and whether a picture stands beside them.
        QString okText;
        bool okHasIcon = false;
        // Its width, and the width its whole title needs.
        int width = 0;
        int titleWidth = 0;
    };

    WindowMessageReader() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { closeShownBox(); });
        timer_.start();
    }

    // The boxes closed so far, in order.
    const std::vector<Box>& boxes() const { return boxes_; }

private:
    void closeShownBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        const auto* details =
            box->findChild<QPlainTextEdit*>(QString::fromLatin1(window::kDetailsName));
        const QScreen* screen = box->screen();
        boxes_.push_back({box->windowTitle(), details ? details->toPlainText() : box->text(),
                          details ? box->text() : QString(),
                          details ? details->size() : QSize(),
                          screen ? screen->availableGeometry() : QRect(), box->frameGeometry(),
                          box->icon(),
                          static_cast<int>(box->buttons().size()), ok != nullptr,
                          ok != nullptr ? ok->text() : QString(),
                          ok != nullptr && !ok->icon().isNull(), box->width(),
                          window::titleWidth(*box)});
        if (ok != nullptr) {
            ok->click();
        } else {
            box->reject();
        }
    }

    QTimer timer_;
    std::vector<Box> boxes_;
};

} // namespace tarvelin::testing
