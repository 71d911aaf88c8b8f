#pragma once

#include "engine/source_list.h"

#include <QAbstractListModel>
#include <cstdint>

namespace tarvelin::window {

// The entries of the engine's file list, for a list view. The model shows the entries as
// they were at its last refresh(), so a view never reads past a list the engine has just
// read again; refreshing resets the views only when the list has really been read again.
class SourceListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    explicit SourceListModel(const SourceList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Takes in the list's entries when it has been read since the last refresh; returns
    // whether it did.
    bool refresh();

private:
    const SourceList& list_;
    std::uint64_t shownGeneration_;
    int shownCount_;
};

} // namespace tarvelin::window
