/*
 * Applies tray-menu and key commands to a Playlist, and each one ends by bringing LastIndex and
 * the counter text back in step with the entries.
 */
#include "menu_commands.h"

#include "entry_input.h"
#include "playlist.h"

namespace tarvena {

void BorrarItems1Click(Playlist& playlist) {
    playlist.clear();
    playlist.LastIndex = -1;
    playlist.CurrentIndex = -1;
    playlist.rebuildCounter();
}

void DeleteEntry(Playlist& playlist, int index) {
    if (index < 0 || index >= playlist.count()) return;
    playlist.remove(index);
    // For example, with CurrentIndex 3, deleting entry 3 or entry 1 gives 2, and deleting entry 5
    // leaves it at 3.
    if (index <= playlist.CurrentIndex) --playlist.CurrentIndex;
    playlist.CheckIndice();
}

bool AgregarStream1Click(Playlist& playlist, const QString& clipboardText) {
    if (!clipboardText.startsWith(QLatin1String("http://"), Qt::CaseSensitive) ||
        !isStorableEntry(clipboardText))
        return false;
    playlist.append(clipboardText);
    playlist.CheckIndice();
    return true;
}

} // namespace tarvena
