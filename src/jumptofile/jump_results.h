// The rows of the jump-to-file result list: the playlist entries that match
// the query, in playlist order, duplicates kept. Rows are held as indexes into
// the playlist, so a refilter copies no text.
#pragma once

#include "playlist.h"

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace tarvena {

class JumpResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IsCurrentRole = Qt::UserRole + 1 };

    explicit JumpResultsModel(const Playlist& playlist, QObject* parent = nullptr);

    // Rebuilds the rows from the whole playlist (edit_JTFChange): every entry
    // that contains `query`, A-Z folded. An empty query shows every entry.
    void refilter(const QString& query);

    int count() const { return matchAll_ ? allCount_ : static_cast<int>(JTFMatches_.size()); }
    // The playlist index that result row `row` shows.
    int playlistRow(int row) const {
        return matchAll_ ? row : JTFMatches_[static_cast<size_t>(row)];
    }
    const QString& text(int row) const;
    // The row's text equals the playlist's entry at CurrentIndex exactly (case
    // counts), so every copy of the current entry is drawn in the current colour.
    // False when CurrentIndex names no entry.
    bool isCurrentRow(int row) const;

    // QAbstractListModel: the entry as DisplayRole, isCurrentRow as IsCurrentRole.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    // Entries appended to the playlist show at the next refilter; anything
    // else (clearing, reloading) would leave rows naming other entries, so the
    // rows are rebuilt at once.
    void onRowsInserted(int first);
    void rebuild();

    const Playlist& playlist_;
    QString foldedQuery_;
    bool matchAll_ = true; // empty query: rows 0..allCount_-1, nothing stored
    int allCount_ = 0;
    std::vector<int> JTFMatches_; // the matching playlist indexes, ascending
};

} // namespace tarvena
