// The two playlist commands of the tray menu, without the display: the window
// calls these and then refreshes the status panel as each one says.
#pragma once

#include <QString>

namespace tarvena {

class Playlist;

// "Delete all playlist items": removes every entry; CurrentIndex = LastIndex = -1;
// ItemCounterText becomes "0/0". The track that is playing goes on (it is not
// stopped here); after it nothing follows. The window then sets the right status
// label at once: "item " + ItemCounterText + " | " + VolumeText.
void BorrarItems1Click(Playlist& playlist); // clear the playlist (Borrar: delete)

// The Delete key: removes entry `index`; a position outside the list removes
// nothing. The entries after it move up one place and CurrentIndex follows its
// entry; when the current entry itself goes, CurrentIndex becomes the one before
// it, so the entry that followed it comes next. The track that plays goes on.
// LastIndex and ItemCounterText are rebuilt.
void DeleteEntry(Playlist& playlist, int index);

// "Add/paste Stream from Clipboard": when `clipboardText` begins with "http://"
// (exactly, letter case counting) and holds no line break or NUL
// (isStorableEntry), appends the whole text unchanged as one entry and runs CheckIndice;
// CurrentIndex is unchanged and nothing is played. Returns whether it was appended; only then does
// the window refresh the status display (ActualizarGUI).
bool AgregarStream1Click(Playlist& playlist,
                         const QString& clipboardText); // add a stream (Agregar: add)

} // namespace tarvena
