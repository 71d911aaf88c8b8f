#include "window/path_field.h"

#include "window/dropped_file.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

namespace tarvelin::window {
namespace {

// Accepts `event` as a copy when it carries a local file, refuses it otherwise.
void judgeDrop(QDropEvent& event) {
    if (event.mimeData() != nullptr && droppedLocalFile(*event.mimeData())) {
        event.setDropAction(Qt::CopyAction);
        event.accept();
    } else {
        event.ignore();
    }
}

} // namespace

PathField::PathField(QWidget* parent) : QLineEdit(parent) {
    setAcceptDrops(true);
}

// The line edit's own handlers are never called: they would insert the dropped text.
void PathField::dragEnterEvent(QDragEnterEvent* event) {
    judgeDrop(*event);
}

void PathField::dragMoveEvent(QDragMoveEvent* event) {
    judgeDrop(*event);
}

void PathField::dropEvent(QDropEvent* event) {
    const std::optional<QByteArray> path =
        event->mimeData() != nullptr ? droppedLocalFile(*event->mimeData()) : std::nullopt;
    if (!path) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit fileDropped(*path);
}

} // namespace tarvelin::window
