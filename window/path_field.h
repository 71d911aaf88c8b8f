#pragma once

#include <QByteArray>
#include <QLineEdit>

namespace tarvelin::window {

// The one-line field of the chosen path. Files dropped on it are reported, not inserted;
// every other drop (text, remote addresses, other data) is refused and changes nothing.
class PathField final : public QLineEdit {
    Q_OBJECT

public:
    explicit PathField(QWidget* parent = nullptr);

signals:
    // A local file was dropped; `path` is its path as bytes.
    void fileDropped(const QByteArray& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace tarvelin::window
