/*
 * Keeps the entries in a vector and shows them as a flat Qt list model, wrapping each change in
 * the matching begin/end model call so that attached views update. CurrentIndex, LastIndex and the
 * counter text are plain fields that callers keep in step through CheckIndice and rebuildCounter.
 */
#include "playlist.h"

namespace tarvena {

Playlist::Playlist(QObject* parent) : QAbstractListModel(parent) {}

const QString& Playlist::at(int index) const {
    // An out-of-range position throws TarvenaError instead of reading past the vector; remove
    // relies on this to reject a position before it tells any view about a removal.
    if (index < 0 || index >= count())
        throw TarvenaError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return entries_[static_cast<std::size_t>(index)];
}

void Playlist::append(const QString& entry) {
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    entries_.push_back(entry);
    endInsertRows();
}

void Playlist::append(const QStringList& entries) {
    if (entries.isEmpty()) return;
    const int first = count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(entries.size()) - 1);
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    endInsertRows();
}

void Playlist::append(std::vector<QString>&& entries) {
    if (entries.empty()) return;
    const int first = count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(entries.size()) - 1);
    // When the list is empty, the caller's whole buffer is taken over instead of each string being
    // moved.
    if (entries_.empty()) {
        entries_ = std::move(entries);
    } else {
        entries_.insert(entries_.end(), std::make_move_iterator(entries.begin()),
                        std::make_move_iterator(entries.end()));
    }
    endInsertRows();
    // The caller's vector is left empty whichever branch ran.
    entries.clear();
}

void Playlist::clear() {
    if (entries_.empty()) return;
    beginResetModel();
    // Swapping with a fresh vector releases the storage, which a plain clear would keep.
    std::vector<QString>().swap(entries_);
    endResetModel();
}

void Playlist::remove(int index) {
    at(index); // refuses a bad position
    beginRemoveRows(QModelIndex(), index, index);
    entries_.erase(entries_.begin() + index);
    endRemoveRows();
}

int Playlist::indexOfIgnoreCase(const QString& text) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].compare(text, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    }
    return -1;
}

void Playlist::CheckIndice() {
    // LastIndex is count() - 1, which is -1 for an empty list; with 3 entries and CurrentIndex 0
    // the counter reads "1/3".
    LastIndex = count() - 1;
    rebuildCounter();
}

void Playlist::rebuildCounter() {
    // Both indexes are widened before 1 is added, so INT_MAX cannot overflow, and an index of -1
    // shows as 0.
    ItemCounterText =
        QString::number(qint64(CurrentIndex) + 1) + u'/' + QString::number(qint64(LastIndex) + 1);
}

int Playlist::rowCount(const QModelIndex& parent) const {
    // Valid parent indexes get no rows, which keeps the model a flat list.
    return parent.isValid() ? 0 : count();
}

QVariant Playlist::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const QString& entry = entries_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return entry;
    // The view marks the current entry by its colour; a screen reader hears it.
    if (role == Qt::AccessibleTextRole)
        return index.row() == CurrentIndex ? entry + QLatin1String(kCurrentEntryMark) : entry;
    return {};
}

} // namespace tarvena
