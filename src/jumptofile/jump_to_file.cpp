/*
 * Drives the jump-to-file mode: entering and leaving it, refiltering the results as the query is
 * typed, moving the selection with the arrow keys, and playing the chosen row. It keeps the query
 * between visits along with a results model over the playlist, and tells the view what to show,
 * select and focus. A chosen row is played by looking up its text in the playlist, ignoring case.
 */
#include "jump_to_file.h"

namespace tarvena {

namespace {
bool isEnterKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

JumpToFile::JumpToFile(const Playlist& playlist, JumpToFileView& view)
    : playlist_(playlist), view_(view), results_(playlist) {}

void JumpToFile::ModoJumpToFile(bool enter) {
    // With an empty playlist the mode is never entered; the else branch runs as if leaving had
    // been asked for.
    if (enter && playlist_.count() > 0) {
        edit_JTFChange(query_); // the query left from the last time
        view_.showJumpToFile(true);
        // Kept on purpose: a hidden window enters the mode whole (lists, caption,
        // state); the search box has the focus when the window is next shown.
        if (view_.isWindowShown()) view_.bringToForeground();
        // The first row is selected after edit_JTFChange(), which clears the selection.
        if (results_.count() > 0) view_.selectResultRow(0);
        view_.focusSearchBox();
        active_ = true;
        view_.setCaption(QString::fromLatin1(kJumpToFileCaption));
    } else {
        view_.showJumpToFile(false);
        view_.focusPlaylistView();
        active_ = false;
        view_.setCaption(QString::fromLatin1(kNormalCaption));
    }
}

void JumpToFile::edit_JTFChange(const QString& text) {
    query_ = text;
    results_.refilter(query_);
    view_.selectResultRow(-1);
}

void JumpToFile::edit_JTFKeyDown(int key) {
    if (key == Qt::Key_Escape) {
        ModoJumpToFile(false);
        return;
    }
    const int selected = view_.selectedResultRow();
    if (key == Qt::Key_Up) {
        if (selected > 0) view_.selectResultRow(selected - 1);
        view_.focusResultList();
    } else if (key == Qt::Key_Down) {
        // At the last row, or with no rows at all (count - 1 is -1, and a selection of -1 is not
        // less than that), Down leaves the selection unchanged.
        if (selected < results_.count() - 1) view_.selectResultRow(selected + 1);
        view_.focusResultList();
    } else if (isEnterKey(key) && results_.count() > 0) {
        view_.focusResultList();
        playChosenRow();
        view_.focusSearchBox();
    }
}

void JumpToFile::listaJTFKeyPress(int key) {
    if (key == Qt::Key_Escape)
        ModoJumpToFile(false);
    else if (isEnterKey(key))
        playChosenRow();
}

void JumpToFile::listaJTFDblClick() {
    playChosenRow();
}

void JumpToFile::playChosenRow() {
    if (results_.count() == 0) return;
    int row = view_.selectedResultRow();
    // A selection out of range, such as -1 right after typing, falls back to the first row.
    if (row < 0 || row >= results_.count()) row = 0;
    // The entry is found by its text ignoring case, so with duplicate entries the copy that plays
    // is the one indexOfIgnoreCase returns.
    view_.playItem(playlist_.indexOfIgnoreCase(results_.text(row)));
}

} // namespace tarvena
