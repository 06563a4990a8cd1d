// What a dropped path adds to the playlist: a file (or a link) as itself, a folder
// searched with all its subfolders for audio files.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace tarvena {

class Playlist;

// The patterns a dropped folder is searched for, in the order their matches are
// listed; the walk stops at the first slot that equals kFolderMaskEnd. A slot
// may hold several patterns separated by ';', whose matches form one group.
inline constexpr int kFolderMaskSlots = 16;
using FolderMaskArray = std::array<QString, kFolderMaskSlots>;
inline constexpr const char* kFolderMaskEnd = ".nil.";

// "*.mp3", "*.ogg", "*.wma", "*.wav", one slot for each of moreAudioKinds()
// (as "*.m4a;*.m4b;*.aac"), then the end marker; the rest empty.
FolderMaskArray FolderMasks();

// Searches the folder `folderPath` (with or without its trailing '/') and all its
// subfolders once per pattern of `masks` (slot 0 always, then up to the end marker)
// and appends what each pattern matches to `out`, grouped by pattern:
//  - depth first: a folder's own matches, then each subfolder in turn, completely;
//  - within a folder, names in natural order ignoring case (track2 before track10);
//  - the match is on the name alone, ignoring case, so a folder named like an
//    audio file is appended too, and is searched as well;
//  - hidden files and folders count like any other;
//  - links are followed; a folder already entered (same device and inode) is not
//    entered again, so link cycles end;
//  - a folder that cannot be listed contributes nothing.
// Each folder is read from disk once for all the patterns. Entries are the folder
// path, '/', and the path below it.
// (Mio: mine, our own file search.)
void FindFileMio(const QString& folderPath, const FolderMaskArray& masks, QStringList& out);

// The entries that one drop adds, in the drop's order: a folder (not a link to one)
// is searched with FolderMasks(); a playlist file (isPlaylistFileName) gives the
// entries it lists; anything else (a file, a link, a path that does not exist or
// cannot be read) is one entry, unchanged. Paths are taken whole.
QStringList ScanDroppedPaths(const QStringList& paths);

// What a drop did, for the window.
struct DropResult {
    bool wasEmpty = false; // the playlist had no entries before the drop
    int added = 0;         // entries appended
    // The window then calls PlayItem(0): the drop filled an empty playlist.
    bool startsPlayback() const { return wasEmpty && added > 0; }
};

// Handles one drop of local paths, in the drop's order: appends all that
// ScanDroppedPaths gives in one batch (but for names isStorableEntry refuses), then, when the
// playlist has entries, runs CheckIndice (CurrentIndex unchanged). An error (out of memory) leaves
// the playlist, LastIndex and the counter as they were and propagates.
DropResult AcceptFiles(Playlist& playlist, const QStringList& paths);

// True when `a` comes before `b` in the walk's listing order: natural order
// ignoring case (digit runs compared by value, punctuation before digits before
// letters); names equal by that rule are ordered by their code units.
bool naturalLess(const QString& a, const QString& b);

} // namespace tarvena
