#pragma once

#include <QByteArray>
#include <optional>

class QMimeData;

namespace tarvelin::window {

// The path of the local file a file URI names, as the bytes its percent-encoding gives
// (which need not be UTF-8); none for another scheme, another host or an empty path.
std::optional<QByteArray> localFileOfUri(const QByteArray& uri);

// The path of the first file a drop carries in its "text/uri-list", as bytes; none when the
// drop carries no list or its first entry is not a local file. Further entries are ignored.
std::optional<QByteArray> droppedLocalFile(const QMimeData& mime);

} // namespace tarvelin::window
