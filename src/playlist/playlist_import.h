// Importing M3U, M3U8 and PLS playlist files: the entries they list are
// appended in their place, never the playlist file itself.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace tarvena {

// True for names ending in .m3u, .m3u8 or .pls, ignoring case.
bool isPlaylistFileName(const QString& name);

// The entries a playlist file's bytes list. `pls` chooses the PLS form (the
// FileN= keys, in the order of N), else M3U (one entry a line; blank lines and
// lines starting with '#', #EXTINF among them, skipped). `utf8`: the text is
// UTF-8 (.m3u8); otherwise UTF-8 when it is valid UTF-8, else Windows-1252.
// Addresses ("scheme://...") stay as they are, "file:" URLs become paths,
// relative paths are taken against `folder`; playlist files listed are left
// out (not followed), and so are entries holding a CR, LF, NUL or U+2028.
QStringList parsePlaylistFile(QByteArrayView bytes, const QString& folder, bool pls, bool utf8);

// Reads the playlist file at `path` (a regular file; the first 16 MB of it)
// and parses it by its name; empty when it cannot be read.
QStringList importPlaylistFile(const QString& path);

// `entries` with each local playlist file among them replaced by the entries
// it lists; addresses and other entries unchanged.
QStringList expandPlaylistFiles(const QStringList& entries);

} // namespace tarvena
