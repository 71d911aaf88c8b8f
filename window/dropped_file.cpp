#include "window/dropped_file.h"

#include <QMimeData>
#include <QSysInfo>

namespace tarvelin::window {
namespace {

constexpr const char* kUriListFormat = "text/uri-list";

// Whether `host`, the authority of a file URI, is this machine.
bool isLocalHost(const QByteArray& host) {
    return host.isEmpty() || host.compare("localhost", Qt::CaseInsensitive) == 0 ||
           host == QSysInfo::machineHostName().toUtf8();
}

} // namespace

std::optional<QByteArray> localFileOfUri(const QByteArray& uri) {
    static const QByteArray scheme = "file:";
    if (!uri.toLower().startsWith(scheme)) {
        return std::nullopt;
    }
    QByteArray rest = uri.mid(scheme.size());
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        if (slash < 0 || !isLocalHost(rest.mid(2, slash - 2))) {
            return std::nullopt;
        }
        rest = rest.mid(slash);
    }
    // A query or fragment is no part of the file's name: a name's own '?' and '#' are encoded.
    for (const char mark : {'?', '#'}) {
        if (const qsizetype at = rest.indexOf(mark); at >= 0) {
            rest.truncate(at);
        }
    }
    const QByteArray path = QByteArray::fromPercentEncoding(rest);
    if (!path.startsWith('/') || path.contains('\0')) {
        return std::nullopt;
    }
    return path;
}

std::optional<QByteArray> droppedLocalFile(const QMimeData& mime) {
    if (!mime.hasFormat(QString::fromLatin1(kUriListFormat))) {
        return std::nullopt;
    }
    const QByteArray list = mime.data(QString::fromLatin1(kUriListFormat));
    for (const QByteArray& line : list.split('\n')) {
        const QByteArray uri = line.trimmed();
        // Lines starting with '#' are comments of the list.
        if (uri.isEmpty() || uri.startsWith('#')) {
            continue;
        }
        return localFileOfUri(uri);
    }
    return std::nullopt;
}

} // namespace tarvelin::window
