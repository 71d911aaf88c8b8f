#include "window/source_list_model.h"

#include "core/printable_text.h"

#include <QString>
#include <algorithm>
#include <limits>

namespace tarvelin::window {
namespace {

// The number of rows a view can show of `list`.
int viewableCount(const SourceList& list) {
    return static_cast<int>(std::min<ListSize>(list.count(), std::numeric_limits<int>::max()));
}

} // namespace

SourceListModel::SourceListModel(const SourceList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list), shownGeneration_(list.generation()),
      shownCount_(viewableCount(list)) {}

int SourceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownCount_;
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= list_.count()) {
        return {};
    }
    const std::string& name = list_.entries()[static_cast<std::size_t>(index.row())];
    // The name as the messages show it: a byte that is not UTF-8, a control or a character
    // that reorders the row is escaped, so that the row shows this name and no other. The
    // engine keeps the bytes themselves.
    const std::string shown = oneLine(name);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

bool SourceListModel::refresh() {
    if (list_.generation() == shownGeneration_) {
        return false;
    }
    beginResetModel();
    shownGeneration_ = list_.generation();
    shownCount_ = viewableCount(list_);
    endResetModel();
    return true;
}

} // namespace tarvelin::window
