#include "jump_results.h"

#include "jtf_match.h"

namespace tarvena {

JumpResultsModel::JumpResultsModel(const Playlist& playlist, QObject* parent)
    : QAbstractListModel(parent), playlist_(playlist) {
    connect(&playlist_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int) { onRowsInserted(first); });
    // Kept on purpose: a cleared playlist empties the results at once, since a
    // stale row would name an entry that no longer exists.
    connect(&playlist_, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    connect(&playlist_, &QAbstractItemModel::layoutChanged, this, [this] { rebuild(); });
    connect(&playlist_, &QAbstractItemModel::rowsRemoved, this, [this] { rebuild(); });
    connect(&playlist_, &QAbstractItemModel::rowsMoved, this, [this] { rebuild(); });
    connect(&playlist_, &QAbstractItemModel::dataChanged, this, [this] { rebuild(); });
    allCount_ = playlist_.count();
}

void JumpResultsModel::refilter(const QString& query) {
    foldedQuery_ = foldQueryAZ(query);
    rebuild();
}

void JumpResultsModel::rebuild() {
    beginResetModel();
    matchAll_ = foldedQuery_.isEmpty();
    JTFMatches_.clear(); // keeps its capacity: no allocation once it has grown
    if (matchAll_) {
        allCount_ = playlist_.count();
    } else {
        const std::vector<QString>& entries = playlist_.entries();
        const QStringView query(foldedQuery_);
        for (size_t i = 0; i < entries.size(); ++i)
            if (JTFMatches(entries[i], query)) JTFMatches_.push_back(static_cast<int>(i));
    }
    endResetModel();
}

void JumpResultsModel::onRowsInserted(int first) {
    const bool shifted =
        matchAll_ ? first < allCount_ : (!JTFMatches_.empty() && JTFMatches_.back() >= first);
    if (shifted) rebuild();
}

const QString& JumpResultsModel::text(int row) const {
    return playlist_.entries()[static_cast<size_t>(playlistRow(row))];
}

bool JumpResultsModel::isCurrentRow(int row) const {
    const int current = playlist_.CurrentIndex;
    if (current < 0 || current >= playlist_.count()) return false;
    const int entry = playlistRow(row);
    if (entry >= playlist_.count()) return false; // a row not rebuilt yet after a change
    return entry == current || playlist_.entries()[static_cast<size_t>(current)] == text(row);
}

int JumpResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant JumpResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    // Between a playlist change and the rebuild it triggers, rows may name no entry.
    if (playlistRow(index.row()) >= playlist_.count()) return {};
    if (role == Qt::DisplayRole) return text(index.row());
    if (role == IsCurrentRole) return isCurrentRow(index.row());
    if (role == Qt::AccessibleTextRole)
        return isCurrentRow(index.row()) ? text(index.row()) + QLatin1String(kCurrentEntryMark)
                                         : text(index.row());
    return {};
}

} // namespace tarvena
