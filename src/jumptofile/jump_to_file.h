// Jump-to-file mode: the result list and search box take the playlist view's
// place, the typed query filters the playlist, and a chosen row plays. The
// window implements JumpToFileView and forwards its widgets' events here.
#pragma once

#include "jump_results.h"
#include "playlist.h"

#include <QString>

namespace tarvena {

inline constexpr const char* kJumpToFileCaption = "tarvena 1.40 JumpToFile mode";
inline constexpr const char* kNormalCaption = "tarvena 1.40 - by Dovrel";

// What the mode needs of the main window.
class JumpToFileView {
public:
    virtual ~JumpToFileView() = default;
    // true: show lista_tntJTF and edit_JTF, hide lista_tnt; false: the reverse.
    virtual void showJumpToFile(bool on) = 0;
    virtual bool isWindowShown() const = 0;
    virtual void bringToForeground() = 0;
    // Selected row of lista_tntJTF, -1 for none; selectResultRow(-1) clears it.
    virtual int selectedResultRow() const = 0;
    virtual void selectResultRow(int row) = 0;
    // Focus steps. On a hidden window they must not fail: the control then
    // gets the focus when the window is next shown (QWidget::setFocus does so).
    virtual void focusSearchBox() = 0;
    virtual void focusResultList() = 0;
    virtual void focusPlaylistView() = 0;
    virtual void setCaption(const QString& caption) = 0;
    // Player::PlayItem; may throw TarvenaError, which ends the handler.
    virtual void playItem(int index) = 0;
};

class JumpToFile {
public:
    JumpToFile(const Playlist& playlist, JumpToFileView& view);

    // The model behind lista_tntJTF.
    JumpResultsModel& results() { return results_; }
    bool JTFActive() const { return active_; } // jump-to-file mode is on
    // The query, kept between uses of the mode.
    const QString& query() const { return query_; }

    // Enters (true) or leaves (false) the mode (Modo: mode); entering an empty
    // playlist leaves instead.
    void ModoJumpToFile(bool enter);

    // The search box's text changed: keep it as the query and refilter.
    void edit_JTFChange(const QString& text);
    // A key pressed in the search box (a Qt::Key): Up, Down, Return/Enter. The
    // key is not consumed; the box handles it afterwards as usual.
    void edit_JTFKeyDown(int key);
    // A key pressed in the result list (a Qt::Key): Return/Enter plays.
    void listaJTFKeyPress(int key);
    void listaJTFDblClick();

private:
    // Plays the selected row's entry (row 0 when none is selected): the first
    // playlist entry equal to its text, ignoring case.
    void playChosenRow();

    const Playlist& playlist_;
    JumpToFileView& view_;
    JumpResultsModel results_;
    QString query_;
    bool active_ = false;
};

} // namespace tarvena
