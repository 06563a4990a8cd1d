// The playlist: its entries (the model behind the playlist view), the shared
// positions CurrentIndex / LastIndex / ItemCounterText, and the playlist file.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "tarvena_error.h"

#include <optional>
#include <vector>

namespace tarvena {

inline constexpr const char* kPlaylistFileName = "tarvena.list";
// Follows the current entry's name for a screen reader.
inline constexpr const char* kCurrentEntryMark = " (current)";

// The folder for per-user data: $XDG_DATA_HOME when it is an absolute path,
// otherwise $HOME/.local/share.
QString userDataHome();
// Where the playlist file lives: "tarvena.list" in `workingFolder` when that
// file exists or the folder takes new files; otherwise
// <dataHome>/tarvena/tarvena.list. An absolute path.
QString PlaylistFilePath(const QString& workingFolder, const QString& dataHome = userDataHome());

// Splits the bytes of a playlist file into entries (encoding mark, line breaks, NUL).
QStringList decodePlaylist(const QByteArray& bytes);
// The same, appending to `out`: one QString per entry and nothing else allocated per entry.
void decodePlaylistInto(QByteArrayView bytes, std::vector<QString>& out);
// The written form: UTF-16LE with its mark, CR LF after every entry.
QByteArray encodePlaylist(const std::vector<QString>& entries);

class Playlist : public QAbstractListModel {
    Q_OBJECT
public:
    explicit Playlist(QObject* parent = nullptr);

    int count() const { return static_cast<int>(entries_.size()); }
    // Throws TarvenaError "List index out of bounds (%d)" outside 0..count-1.
    const QString& at(int index) const;
    const std::vector<QString>& entries() const { return entries_; }
    void append(const QString& entry);
    void append(const QStringList& entries);
    // Moves `entries` in at the end (one row insertion for all of them); leaves it empty.
    void append(std::vector<QString>&& entries);
    void clear();
    // Removes entry `index` (0..count-1).
    void remove(int index);
    // First index whose entry equals `text` ignoring case, or -1.
    int indexOfIgnoreCase(const QString& text) const;

    // LastIndex = count - 1; ItemCounterText rebuilt from CurrentIndex and LastIndex.
    void CheckIndice(); // recount LastIndex and the counter text (Indice: index)
    // Rebuilds ItemCounterText only.
    void rebuildCounter();

    // Replaces the entries by those of the file at `path` (no file: unchanged) and,
    // when there are entries, runs CheckIndice. Throws TarvenaError
    // "Cannot open file \"<path>\". <reason>" when it exists but cannot be read.
    void LoadPlaylist(const QString& path = QString::fromLatin1(kPlaylistFileName));
    // The two halves of LoadPlaylist: the reading touches no model and may
    // run on any thread (nullopt: no file); the entries read replace these.
    static std::optional<std::vector<QString>> readPlaylistFile(const QString& path);
    void adoptLoaded(std::vector<QString>&& entries);
    // Writes every entry through SafeFileWriter (atomic, or in place when the folder
    // takes no new files). Throws TarvenaError "Cannot create file \"<path>\". <reason>".
    void SavePlaylist(const QString& path = QString::fromLatin1(kPlaylistFileName)) const;

    int CurrentIndex = 0;
    int LastIndex = -1;
    QString ItemCounterText = QStringLiteral("0/0");

    // QAbstractListModel: one row per entry, the entry as DisplayRole (no tooltip:
    // the window shows entries as plain text itself); AccessibleTextRole adds
    // kCurrentEntryMark to the current entry.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<QString> entries_;
};

} // namespace tarvena
