// The main window: the playlist view above a thin status panel, the tray icon
// with its popup menu, the start-up sequence and the close rule.
#pragma once

#include "hotkey_backend.h"
#include "hotkey_commands.h"
#include "jump_to_file.h"
#include "listcolors.h"
#include "player.h"
#include "playlist.h"
#include "replaygain.h"
#include "resume.h"
#include "settings_path.h"
#include "window_geometry.h"
#include "window_settings.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QRect>
#include <QWidget>

#include <future>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tarvena {

class ProgressBarAL;
class TntListView;
class PlaylistDelegate;

inline constexpr int kDefaultWidth = 326; // outer size, frame included
inline constexpr int kDefaultHeight = 129;
// The smallest client area the window can be given: the status panel and one
// list row.
inline constexpr QSize kMinimumClient{120, kPanelHeight + 17};
inline constexpr int kStatusInterval = 500; // ms
// The output opens at the window's first paint, or this long after start-up
// when the window was hidden before it was ever painted.
inline constexpr int kOutputOpensAtTheLatest = 1000; // ms
inline constexpr double kTranslucentOpacity = 100.0 / 255.0;

// The fatal start-up messages.
inline constexpr const char* kHotkeysFailed =
    "Cannot assign one or more needed hotkeys.\r\nClosing down.";
inline constexpr const char* kEngineVersionFailed = "Incorrect bass.dll version.";
inline constexpr const char* kDeviceFailed = "Cannot Initialize device.";

class TForm1 : public QWidget, public PlayerView, public HotkeyWindow, public JumpToFileView {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    enum class Startup {
        Completed,      // every step ran
        StoppedByError, // a step raised an error (reported); the window opens without the rest
        Fatal, // a fatal message was shown, or a running copy took over: the program ends with
               // status 0
    };
    // The start-up sequence, in its fixed order.
    Startup FormCreate();
    // The engine's output is still being opened (a sound server that does not
    // answer): the engine cannot be closed in order at exit.
    bool engineStillOpening() const {
        return engineOpen_.valid() &&
               engineOpen_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

    // Close rule and end of the session.
    bool AllowClose = false;
    void FormCloseQuery(bool& CanClose);
    void Cerrar1Click(); // "Close": save and end the program
    // SIGTERM / SIGHUP / SIGINT: save the playlist, then the settings, then quit.
    void endSession();
    // The session manager asks to save: allow the close and save now.
    void commitSessionData();
    // Saves once on the way out if nothing has saved yet (aboutToQuit).
    void saveBeforeQuit();

    // Window, tray and menu.
    void trayClick() override;
    void MostrarOcultar1Click();          // show or hide the window
    void TarvenaTransparentar() override; // translucency on or off
    bool isTranslucent() const { return translucent_; }
    void ArialUnicode1Click() { setListFontFace(QStringLiteral("Arial Unicode MS")); }
    void MSSansSerif1Click() { setListFontFace(QStringLiteral("MS Sans Serif")); }
    void Tahoma1Click() { setListFontFace(QStringLiteral("Tahoma")); }
    void setListFontFace(const QString& face);
    QString listFontFace() const;
    void Centrarventana1Click(); // centre the window on the screen
    void FormResize();
    // Moves the window's outer top-left to `pos`, snapped to the screen edges.
    void moveSnapped(QPoint pos);
    // The window's size with its frame (the window manager's frame extents).
    QSize outerSize() const { return size().grownBy(frameMargins_); }
    void setOuterSize(QSize outer) { resize(outer.shrunkBy(frameMargins_)); }
    QMargins frameMargins() const { return frameMargins_; }

    // Playlist view.
    void listaKeyPress(int key);     // a key in the playlist (lista: list)
    void listaDblClick();            // a double-click plays the entry
    void listaMouseMove(QPoint pos); // the hint follows the row under the mouse
    void RelojTimer();               // the status clock ticks (Reloj: clock)

    // PlayerView
    void setInfoText(const QString& text) override;
    void setInfoDerText(const QString& text) override;
    void setProgress(int percent) override;
    void setTrayHint(const QString& hint) override;
    void selectAndRepaintPlaylist(int index) override;
    void repaintJumpList() override;
    void reportError(const QString& text) override;

    // HotkeyWindow: jump-to-file for the hotkey.
    bool jumpToFileActive() const override { return jtf_.JTFActive(); }
    // Enters or leaves jump-to-file mode (Modo: mode).
    void ModoJumpToFile(bool enter) override { jtf_.ModoJumpToFile(enter); }

    // JumpToFileView
    void showJumpToFile(bool on) override;
    bool isWindowShown() const override { return isVisible(); }
    void bringToForeground() override;
    int selectedResultRow() const override;
    void selectResultRow(int row) override;
    void focusSearchBox() override;
    void focusResultList() override;
    void focusPlaylistView() override;
    void setCaption(const QString& caption) override { setWindowTitle(caption); }
    void playItem(int index) override { player_.PlayItem(index); }

    // Dropped files and the two playlist menu commands.
    void AcceptFiles(const QStringList& paths);
    void AgregarStream1Click(); // add a stream address from the clipboard
    void BorrarItems1Click();   // clear the playlist

    Playlist& playlist() { return playlist_; }
    Player& player() { return player_; }
    ListColors& colors() { return colors_; }
    JumpToFile& jumpToFile() { return jtf_; }
    bool JTFActive() const { return jtf_.JTFActive(); }
    const WindowSettings& settings() const { return settings_; }

    // Components, by their names.
    TntListView* lista_tntJTF = nullptr; // jump-to-file results list
    QWidget* Panel1 = nullptr;
    ProgressBarAL* progresoAL = nullptr; // progress bar (progreso: progress)
    QLabel* info = nullptr;
    QLabel* info_der = nullptr; // right status label (der: right)
    QLineEdit* edit_JTF = nullptr;
    TntListView* lista_tnt = nullptr; // the playlist view (lista: list)
    QSystemTrayIcon* trayIcon();      // made at its first use
    QMenu* PopupMenu1 = nullptr;
    QAction* AgregarStream1 = nullptr;  // "Add/paste Stream from Clipboard"
    QAction* BorrarItems1 = nullptr;    // clear the playlist
    QAction* Centrarventana1 = nullptr; // centre the window
    QAction* MostrarOcultar1 = nullptr; // show / hide
    QMenu* Opciones1 = nullptr;         // options
    QMenu* Fuente1 = nullptr;           // list font
    QAction* ArialUnicode1 = nullptr;
    QAction* MSSansSerif1 = nullptr;
    QAction* Tahoma1 = nullptr;
    QAction* Cerrar1 = nullptr;      // close the program
    QMenu* replayGainMenu = nullptr; // Off, Track, Album, Auto; after the items above
    QTimer* StatusTimer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildComponents();
    void buildTray();
    // Says once on stderr when no tray host runs (closing then ends the program).
    void noteMissingTray();
    void setUiTexts();
    void FormShow(); // the window is shown: on top, taskbar hints again
    void centreNow();
    void adoptFrameMargins(QMargins margins);
    void showFromTray();
    void layoutChildren();
    void saveAll();
    void firstExposed();
    void startProbe();
    // Ends a start-up that cannot go on with `message` (kHotkeysFailed, ...).
    void endStartup(const char* message);
    // Opens the engine's output on a thread of its own, once start-up has
    // made it due: a sound server may be slow to answer, or hung. A failure
    // ends the program as one before the window would.
    void openEngineAside();
    void armStatusTimer();

    void resumeEntry(); // makes the entry current at the last exit current again
    void setReplayGainMode(ReplayGainMode mode);
    void ReadConfig(); // opens ConfigIni and applies what it holds
    void applySettings();
    void WriteConfig(); // the window's geometry, font and colours to ConfigIni
    bool registerHotkeys();

    std::shared_future<bool> engineOpen_; // BASS_Init's answer, from openEngineAside()
    struct PlaylistAhead {
        QString path; // where the playlist file is loaded from and saved to
        std::optional<std::vector<QString>> entries;
        std::exception_ptr error; // raised where the load is
    };
    std::future<PlaylistAhead> playlistAhead_;
    Playlist playlist_;
    ReplayGain replayGain_; // before player_: its open workers ask it
    Player player_;
    ResumeKeeper resume_{player_};
    ListColors colors_;
    std::unique_ptr<IniFile> ConfigIni;
    WindowSettings settings_;
    JumpToFile jtf_;
    std::unique_ptr<HotkeyBackend> hotkeys_;
    HotkeyCommands commands_;
    PlaylistDelegate* delegate_ = nullptr;
    PlaylistDelegate* delegateJTF_ = nullptr;
    bool translucent_ = false;
    // When the window was last shown from the tray: a minimised state that
    // arrives just after is the window manager's late answer to the minimise
    // before, not a new one.
    QElapsedTimer shownFromTray_;
    bool centreAtNextShow_ = false;
    bool savedForExit_ = false;
    bool startupFailed_ = false;  // after the window was up: nothing is saved
    bool outputDue_ = false;      // start-up passed; the output opens at the first paint
    bool settingsRead_ = false;   // start-up read the settings file whole
    bool playlistLoaded_ = false; // and loaded the playlist file
    QString playlistPath_;        // where it was loaded from and is saved to
    QSystemTrayIcon* tray = nullptr;
    QString trayHint_; // the tray icon's tooltip, also before the icon is made
    bool snapping_ = false;
    bool exposed_ = false; // the window has been on the screen
    QPoint hiddenAt_;      // where the window was when it was last hidden
    // The outer rectangle a show asked for, until the window manager has
    // settled the frame: meanwhile pos() and the frame size can be off by it.
    std::optional<QRect> placing_;
    bool wasHidden_ = false;
    bool statusTimerStarted_ = false; // start-up reached the status timer
    QMargins frameMargins_;           // left, top, right, bottom: what the window manager draws
};

} // namespace tarvena
