#include "tform1.h"

#include "accessibility.h"
#include "appicon.h"
#include "engine.h"
#include "errorreport.h"
#include "folder_scan.h"
#include "menu_commands.h"
#include "plain_text.h"
#include "playlistview.h"
#include "progressbar.h"
#include "session_bus.h"
#include "startupprobe.h"
#include "window_geometry.h"
#include "x11window.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace tarvena {
namespace {

QFont pixelFont(const QString& face, int px) {
    QFont f(face);
    f.setPixelSize(px);
    return f;
}

// The search box's face; usually not installed, and then finding what stands
// in for it is a fontconfig search of its own.
QFont searchBoxFont() {
    return pixelFont(QStringLiteral("Terminal"), 15);
}

void setBackground(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void setTextColor(QLabel* label, const QColor& c) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}

QColor qcolor(Color c) {
    return QColor::fromRgb(toQRgb(c));
}

// The search box takes letters in lower case only, as they are typed.
class LowerCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toLower();
        return Acceptable;
    }
};

// The local files of a drop, in the drop's order.
QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      player_(playlist_, *this), jtf_(playlist_, *this), commands_(player_, playlist_, *this) {
    // The playlist file is read alongside the window's construction, and
    // taken where start-up needs it.
    playlistAhead_ = std::async(std::launch::async, [folder = QDir::currentPath()] {
        // tarvena.list in the working folder, or in the user's data folder
        // when the working folder cannot hold it.
        PlaylistAhead ahead{PlaylistFilePath(folder), {}, {}};
        try {
            ahead.entries = Playlist::readPlaylistFile(ahead.path);
        } catch (...) {
            ahead.error = std::current_exception();
        }
        return ahead;
    });
    // The window manager's answer (ReadConfig needs it) comes while the
    // window is built.
    x11::requestFrameExtents(this);
    setBackground(this, Qt::black);
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));
    installAccessibility();
    buildComponents();
    buildTray();
    setReplayGainMode(ReplayGainMode::Off);
    player_.setReplayGain(&replayGain_);
    StatusTimer = new QTimer(this);
    StatusTimer->setInterval(kStatusInterval);
    connect(StatusTimer, &QTimer::timeout, this, &TForm1::RelojTimer);
}

TForm1::~TForm1() {
    // Entries waiting for an output that will not open now are let go.
    if (outputDue_) engineExpectInit(false);
}

void TForm1::buildComponents() {
    auto isCurrentEntry = [this](const QModelIndex& i) {
        return i.row() == playlist_.CurrentIndex;
    };
    auto isCurrentResult = [](const QModelIndex& i) {
        return i.data(JumpResultsModel::IsCurrentRole).toBool();
    };
    const QFont listFont = pixelFont(QStringLiteral("MS Sans Serif"), 11);

    // Both lists take the same place; the jump-to-file list starts hidden.
    lista_tntJTF = new TntListView(this);
    lista_tntJTF->setObjectName(QStringLiteral("lista_tntJTF"));
    lista_tntJTF->setAccessibleName(QStringLiteral("Jump to file results"));
    delegateJTF_ = new PlaylistDelegate(colors_, isCurrentResult, this);
    delegateJTF_->setCurrentColor(&ListColors::colorJTFlistCurrentIndex);
    lista_tntJTF->setItemDelegate(delegateJTF_);
    lista_tntJTF->setFont(listFont);
    lista_tntJTF->setBackColor(colors_.colorMainlistBackOdd);
    lista_tntJTF->setModel(&jtf_.results());
    lista_tntJTF->hide();
    connect(lista_tntJTF, &TntListView::keyPressed, this,
            [this](int key) { guarded([&] { jtf_.listaJTFKeyPress(key); }); });
    connect(lista_tntJTF, &TntListView::doubleClickedAnywhere, this,
            [this] { guarded([&] { jtf_.listaJTFDblClick(); }); });

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAccessibleName(QStringLiteral("Status"));
    setBackground(Panel1, Qt::black);

    progresoAL = new ProgressBarAL(Panel1);
    progresoAL->setObjectName(QStringLiteral("progresoAL"));
    progresoAL->setAccessibleName(QStringLiteral("Position"));
    progresoAL->setGeometry(3, 15, 311, 12);
    connect(progresoAL, &ProgressBarAL::pressed, this, [this](int x) {
        guarded([&] { player_.progresoALMouseDown(x, progresoAL->width()); });
    });

    const QFont panelFont = pixelFont(QStringLiteral("Tahoma"), 9);
    info = new QLabel(QStringLiteral("<info>"), Panel1);
    info->setObjectName(QStringLiteral("info"));
    info->setTextFormat(Qt::PlainText);
    info->setFont(panelFont);
    setTextColor(info, Qt::gray);
    info->move(4, 3);
    info->adjustSize();

    info_der = new QLabel(QStringLiteral("vol100"), Panel1);
    info_der->setObjectName(QStringLiteral("info_der"));
    info_der->setTextFormat(Qt::PlainText);
    info_der->setFont(panelFont);
    info_der->setAlignment(Qt::AlignRight | Qt::AlignTop);
    setTextColor(info_der, Qt::gray);
    info_der->adjustSize();
    info_der->move(kDefaultWidth - info_der->width() - 13, 3);

    edit_JTF = new QLineEdit(Panel1);
    edit_JTF->setObjectName(QStringLiteral("edit_JTF"));
    edit_JTF->setAccessibleName(QStringLiteral("Jump to file search"));
    edit_JTF->setFrame(false); // its font is set where it is first shown
    {
        QPalette pal = edit_JTF->palette();
        pal.setColor(QPalette::Base, QColor(0, 128, 0));
        edit_JTF->setPalette(pal);
    }
    edit_JTF->setGeometry(171, -1, 49, 13);
    edit_JTF->setValidator(new LowerCaseValidator(edit_JTF));
    edit_JTF->installEventFilter(this); // edit_JTFKeyDown; drops go to the window
    connect(edit_JTF, &QLineEdit::textChanged, this,
            [this](const QString& text) { guarded([&] { jtf_.edit_JTFChange(text); }); });
    edit_JTF->hide();

    lista_tnt = new TntListView(this);
    lista_tnt->setObjectName(QStringLiteral("lista_tnt"));
    lista_tnt->setAccessibleName(QStringLiteral("Playlist"));
    delegate_ = new PlaylistDelegate(colors_, isCurrentEntry, this);
    lista_tnt->setItemDelegate(delegate_);
    lista_tnt->setFont(listFont);
    lista_tnt->setBackColor(colors_.colorMainlistBackOdd);
    lista_tnt->setModel(&playlist_);
    connect(lista_tnt, &TntListView::keyPressed, this, &TForm1::listaKeyPress);
    connect(lista_tnt, &TntListView::doubleClickedAnywhere, this, &TForm1::listaDblClick);
    connect(lista_tnt, &TntListView::mouseMoved, this, &TForm1::listaMouseMove);
    connect(lista_tntJTF, &TntListView::mouseMoved, this, [this](QPoint p) {
        listaMouseMove(lista_tnt->viewport()->mapFrom(lista_tntJTF->viewport(), p));
    });
    setTabOrder(lista_tnt, lista_tntJTF);
    setTabOrder(edit_JTF, lista_tntJTF); // jump-to-file: the search box, then the results
    lista_tnt->setFocus();

    setMinimumSize(kMinimumClient);
    resize(kDefaultWidth, kDefaultHeight); // until the frame is known (ReadConfig)
}

void TForm1::buildTray() {
    PopupMenu1 = new QMenu(this);
    AgregarStream1 = PopupMenu1->addAction(QString());
    BorrarItems1 = PopupMenu1->addAction(QString());
    Centrarventana1 = PopupMenu1->addAction(QString());
    PopupMenu1->addSeparator(); // N1
    MostrarOcultar1 = PopupMenu1->addAction(QString());
    Opciones1 = PopupMenu1->addMenu(QString());
    Fuente1 = Opciones1->addMenu(QString());
    ArialUnicode1 = Fuente1->addAction(QStringLiteral("Arial Unicode MS"));
    MSSansSerif1 = Fuente1->addAction(QStringLiteral("MS Sans Serif"));
    Tahoma1 = Fuente1->addAction(QStringLiteral("Tahoma"));
    PopupMenu1->addSeparator(); // N2
    Cerrar1 = PopupMenu1->addAction(QString());
    replayGainMenu = PopupMenu1->addMenu(QStringLiteral("ReplayGain"));
    auto* modes = new QActionGroup(replayGainMenu);
    for (const auto& [text, mode] : {std::pair{"Off", ReplayGainMode::Off},
                                     {"Track", ReplayGainMode::Track},
                                     {"Album", ReplayGainMode::Album},
                                     {"Auto", ReplayGainMode::Auto}}) {
        QAction* action = replayGainMenu->addAction(QString::fromLatin1(text));
        action->setCheckable(true);
        action->setData(replayGainModeText(mode));
        modes->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, mode] { guarded([&] { setReplayGainMode(mode); }); });
    }

    auto wire = [this](QAction* action, void (TForm1::*handler)()) {
        connect(action, &QAction::triggered, this,
                [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    wire(AgregarStream1, &TForm1::AgregarStream1Click);
    wire(BorrarItems1, &TForm1::BorrarItems1Click);
    wire(Centrarventana1, &TForm1::Centrarventana1Click);
    wire(MostrarOcultar1, &TForm1::MostrarOcultar1Click);
    wire(ArialUnicode1, &TForm1::ArialUnicode1Click);
    wire(MSSansSerif1, &TForm1::MSSansSerif1Click);
    wire(Tahoma1, &TForm1::Tahoma1Click);
    wire(Cerrar1, &TForm1::Cerrar1Click);
}

// Made and shown once the window is up (firstExposed), or with a message that
// ends the start-up: making it asks the session bus whether a tray host runs,
// and showing it asks the host.
QSystemTrayIcon* TForm1::trayIcon() {
    if (tray) return tray;
    tray = new QSystemTrayIcon(tarvenaIcon(), this);
    tray->setContextMenu(PopupMenu1);
    tray->setToolTip(trayHint_);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) guarded([&] { trayClick(); });
    });
    return tray;
}

// With no tray to reach it through, the menu opens in the window itself, on a
// right-click or the Menu key.
void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        event->ignore();
        return;
    }
    PopupMenu1->popup(event->globalPos());
}

void TForm1::noteMissingTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) return;
    std::fprintf(stderr, "tarvena: no system tray: the window's close button ends the program; "
                         "right-click in the window or press the Menu key for the menu\n");
}

void TForm1::setUiTexts() {
    AgregarStream1->setText(QStringLiteral("Add/paste Stream from Clipboard"));
    MostrarOcultar1->setText(QStringLiteral("Show/Hide"));
    Cerrar1->setText(QStringLiteral("Close"));
    BorrarItems1->setText(QStringLiteral("Delete all playlist items"));
    Centrarventana1->setText(QStringLiteral("Center window on screen"));
    Opciones1->setTitle(QStringLiteral("Options ->"));
    Fuente1->setTitle(QStringLiteral("Font ->"));
}

TForm1::Startup TForm1::FormCreate() {
    // The menu captions, the caption and the tray hint cannot fail: they are
    // set first, so a start-up stopped by an error still shows them.
    setUiTexts();
    setWindowTitle(QString::fromLatin1(kCaption));
    setTrayHint(QString::fromLatin1(kCaption));
    setErrorReportOwner(this);
    // An error raised by one of these steps is reported and ends the sequence
    // there; the window still opens.
    const bool ok = guarded([&] {
        ReadConfig(); // settings object and file
        settingsRead_ = true;
        probe::stamp("settings");
        playlist_.ItemCounterText = QStringLiteral("0/0"); // positions before the load
        playlist_.LastIndex = -1;
        // Jump-to-file mode starts off (JumpToFile's own initial state).
        setAttribute(Qt::WA_OpaquePaintEvent); // opaque; Qt paints double-buffered
        PlaylistAhead ahead = playlistAhead_.get();
        playlistPath_ = ahead.path;
        if (ahead.error) std::rethrow_exception(ahead.error);
        if (ahead.entries) playlist_.adoptLoaded(std::move(*ahead.entries));
        playlistLoaded_ = true;
        probe::stamp("playlist");
        resumeEntry();
        // Topmost: Qt::WindowStaysOnTopHint, and FormShow at every show.
        StatusTimer->start();
        statusTimerStarted_ = true;
        setAcceptDrops(true);
    });
    if (!ok) return Startup::StoppedByError;

    if (!registerHotkeys()) {
        // The holder may be this program itself, hidden in the tray: bring
        // that copy to the screen instead.
        if (const auto bus = sessionBusIfAny(); bus && raiseRunningCopy(*bus))
            return Startup::Fatal;
        endStartup(kHotkeysFailed);
        return Startup::Fatal;
    }
    probe::stamp("hotkeys");
    // The engine: its interface version, then the default output device and
    // its settings. The output opens once the window is up: loading its
    // libraries and reaching the sound server keep nothing from the screen,
    // and entries asked for before then wait for it in the engine.
    if (((BASS_GetVersion() >> 16) & 0xFFFF) != 0x0203) {
        endStartup(kEngineVersionFailed);
        return Startup::Fatal;
    }
    engineExpectInit(true);
    outputDue_ = true;
    // A window never shown (hidden at once) must not keep the output closed.
    QTimer::singleShot(kOutputOpensAtTheLatest, this, &TForm1::openEngineAside);
    player_.Paused = false;
    probe::stamp("engine");
    return Startup::Completed;
}

void TForm1::openEngineAside() {
    if (!outputDue_) return;
    outputDue_ = false;
    std::promise<bool> opened;
    engineOpen_ = opened.get_future().share();
    BASS_SetConfig(BASS_CONFIG_BUFFER, 1000);
    // Detached: a sound server that never answers must not hold the exit.
    std::thread([opened = std::move(opened)]() mutable {
        const bool ok = BASS_Init(-1, 44100, 0, nullptr, nullptr);
        if (ok) {
            BASS_Start();
            BASS_SetVolume(100);
        }
        opened.set_value(ok);
    }).detach();
    // The answer is looked for on the UI thread: the worker may outlive the window.
    auto* watch = new QTimer(this);
    watch->setInterval(50);
    connect(watch, &QTimer::timeout, this, [this, watch] {
        if (engineStillOpening()) return;
        watch->deleteLater();
        if (engineOpen_.get()) return;
        // Ends the program as a failure before the window does: the
        // message, exit status 0, and nothing saved.
        startupFailed_ = true;
        endStartup(kDeviceFailed);
        QCoreApplication::exit(0);
    });
    watch->start();
}

void TForm1::endStartup(const char* message) {
    trayIcon()->show();
    showFatalMessage(QString::fromLatin1(message));
}

// --- settings file ----------------------------------------------------------

// The entry left current at the last exit is current and selected again;
// nothing plays until asked (the first play starts at its stored position).
void TForm1::resumeEntry() {
    const QString entry = resume_.load();
    const auto& entries = playlist_.entries();
    const auto found = std::find(entries.begin(), entries.end(), entry);
    if (entry.isEmpty() || found == entries.end()) return;
    playlist_.CurrentIndex = static_cast<int>(found - entries.begin());
    playlist_.rebuildCounter();
    selectAndRepaintPlaylist(playlist_.CurrentIndex);
}

void TForm1::ReadConfig() {
    const SettingsFiles files = settingsFiles(QCoreApplication::applicationFilePath());
    ConfigIni = std::make_unique<IniFile>(files.path, files.readFrom);
    probe::stamp("settings file");
    // The stored size is the outer one: the client is that less the frame.
    frameMargins_ = x11::frameExtents(this);
    probe::stamp("frame");
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const SizeBounds bounds{minimumSize().grownBy(frameMargins_), screen};
    try {
        tarvena::ReadConfig(*ConfigIni, screen.width(), screen.height(), settings_, bounds);
    } catch (...) {
        applySettings(); // what was read before the bad key stays applied
        throw;
    }
    applySettings();
}

// Heard from the next entry opened; kept in the settings file at exit.
void TForm1::setReplayGainMode(ReplayGainMode mode) {
    ReplayGainSettings settings = replayGain_.settings();
    settings.mode = mode;
    replayGain_.setSettings(settings);
    settings_.replayGain = replayGainModeText(mode);
    for (QAction* action : replayGainMenu->actions())
        action->setChecked(action->data().toString() == settings_.replayGain);
}

void TForm1::applySettings() {
    const WindowSettings& s = settings_;
    replayGain_.setSettings(
        {replayGainModeFromText(s.replayGain), s.replayGainPreamp, s.replayGainUntagged});
    setReplayGainMode(replayGainModeFromText(s.replayGain));
    setOuterSize(QSize(s.width, s.height));
    // Whatever the file says, the window comes up where it can be seen.
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens << screen->geometry();
    moveSnapped(onScreenPosition(s.left, s.top, outerSize(), screens,
                                 QGuiApplication::primaryScreen()->availableGeometry()));
    setListFontFace(s.fontName);
    colors_.colorMainlistBackOdd = qcolor(s.colorMainlistBackOdd);
    colors_.colorMainlistBackEven = qcolor(s.colorMainlistBackEven);
    colors_.colorMainlistBackHighlight = qcolor(s.colorMainlistBackHighlight);
    colors_.colorMainlistFont = qcolor(s.colorMainlistFont);
    colors_.colorMainlistCurrentIndex = qcolor(s.colorMainlistCurrentIndex);
    colors_.colorJTFlistCurrentIndex = qcolor(s.colorJTFlistCurrentIndex);
    setBackground(Panel1, qcolor(s.panelBack));
    lista_tnt->setBackColor(qcolor(s.listBack));
    lista_tntJTF->setBackColor(qcolor(s.listBack));
    setTextColor(info, qcolor(s.infoFont));
    setTextColor(info_der, qcolor(s.infoDerFont));
    progresoAL->setBackColor(qcolor(s.progressBack));
    progresoAL->setBarColors(qcolor(s.progressBarFirst), qcolor(s.progressBarSecond),
                             qcolor(s.progressBarThird));
}

void TForm1::WriteConfig() {
    if (!ConfigIni) return; // start-up never opened it
    // Colours do not change while the program runs: what was read is written back.
    const QRect outer = placing_.value_or(QRect(pos(), outerSize()));
    settings_.left = outer.x();
    settings_.top = outer.y();
    settings_.width = outer.width();
    settings_.height = outer.height();
    settings_.fontName = listFontFace();
    tarvena::WriteConfig(*ConfigIni, settings_);
}

// --- hotkeys, drops and the playlist menu commands ---------------------------

bool TForm1::registerHotkeys() {
    hotkeys_ = createHotkeyBackend(this);
    connect(hotkeys_.get(), &HotkeyBackend::pressed, this, [this](int id) {
        guarded([&] { commands_.WMHotKey(static_cast<std::uint32_t>(id)); });
    });
    // A table bound later (the desktop may ask the user first) and refused
    // then ends the program as a failed registration does.
    connect(hotkeys_.get(), &HotkeyBackend::refused, this, [] {
        showFatalMessage(QString::fromLatin1(kHotkeysFailed));
        QCoreApplication::exit(0);
    });
    return registerHotkeyTable(*hotkeys_).ok();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!localPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (!localPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    guarded([&] { AcceptFiles(paths); });
}

void TForm1::AcceptFiles(const QStringList& paths) {
    if (tarvena::AcceptFiles(playlist_, paths).startsPlayback())
        player_.PlayItem(0);
    else
        player_.ActualizarGUI(); // the counter, also while nothing plays
}

void TForm1::AgregarStream1Click() {
    if (tarvena::AgregarStream1Click(playlist_, QGuiApplication::clipboard()->text()))
        player_.ActualizarGUI();
}

void TForm1::BorrarItems1Click() {
    player_.cancelOpen(); // its position is gone with the list
    tarvena::BorrarItems1Click(playlist_);
    setInfoDerText(QStringLiteral("item ") + playlist_.ItemCounterText + QStringLiteral(" | ") +
                   player_.VolumeText);
}

// --- jump-to-file ------------------------------------------------------------

void TForm1::showJumpToFile(bool on) {
    if (on) edit_JTF->setFont(searchBoxFont()); // the same font again changes nothing
    lista_tntJTF->setVisible(on);
    edit_JTF->setVisible(on);
    lista_tnt->setVisible(!on);
}

void TForm1::bringToForeground() {
    raise();
    activateWindow();
}

int TForm1::selectedResultRow() const {
    return lista_tntJTF->selectedRow();
}

void TForm1::selectResultRow(int row) {
    if (row < 0) {
        lista_tntJTF->clearSelection();
        lista_tntJTF->setCurrentIndex(QModelIndex());
    } else {
        lista_tntJTF->setCurrentIndex(jtf_.results().index(row, 0));
    }
}

void TForm1::focusSearchBox() {
    edit_JTF->setFocus();
}

void TForm1::focusResultList() {
    lista_tntJTF->setFocus();
}

void TForm1::focusPlaylistView() {
    lista_tnt->setFocus();
}

// --- close and end of session ----------------------------------------------

void TForm1::saveAll() {
    // A start-up stopped by an error (a bad colour, an unreadable list) never
    // read these files: writing them would replace the user's list by an empty
    // one and the colours after the bad key by black. Kept on purpose: such a
    // close writes neither file.
    if (startupFailed_) return; // the files stay as they were, as after any start-up failure
    probe::stamp("saving");
    if (playlistLoaded_) {
        resume_.saveNow();
        QDir().mkpath(QFileInfo(playlistPath_).absolutePath()); // the per-user folder, at first
        playlist_.SavePlaylist(playlistPath_);
    }
    if (settingsRead_) WriteConfig();
    probe::stamp("saved");
}

void TForm1::FormCloseQuery(bool& CanClose) {
    CanClose = AllowClose;
    if (!AllowClose) {
        hide(); // to the tray; nothing is saved and playback goes on
        return;
    }
    try {
        saveAll();
    } catch (...) {
        CanClose = false; // the close is abandoned; AllowClose stays true
        throw;
    }
    savedForExit_ = true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Without a tray there is nothing to hide to: the close button ends the
    // program as "Close" does.
    if (event->spontaneous() && !QSystemTrayIcon::isSystemTrayAvailable()) AllowClose = true;
    bool canClose = false;
    guarded([&] { FormCloseQuery(canClose); });
    event->setAccepted(canClose);
    if (canClose) QCoreApplication::exit(0);
}

void TForm1::Cerrar1Click() {
    AllowClose = true;
    close();
}

void TForm1::saveBeforeQuit() {
    if (savedForExit_) return;
    savedForExit_ = true;
    try {
        saveAll();
    } catch (const std::exception& e) {
        // The process is ending: there is nobody to answer a dialog.
        std::fprintf(stderr, "tarvena: %s\n",
                     errorReportText(QString::fromUtf8(e.what())).toLocal8Bit().constData());
    }
}

void TForm1::endSession() {
    AllowClose = true;
    saveBeforeQuit();
    QCoreApplication::exit(0);
}

void TForm1::commitSessionData() {
    AllowClose = true;
    guarded([&] { saveAll(); });
}

// --- window, tray and menu --------------------------------------------------

void TForm1::trayClick() {
    MostrarOcultar1Click();
}

void TForm1::MostrarOcultar1Click() {
    if (isVisible()) {
        close(); // hides to the tray unless a real close was asked for
        // Then the application is minimised, which takes the window to the
        // tray: also when a real close was refused because its save failed.
        if (isVisible()) hide();
    } else {
        showFromTray();
    }
}

void TForm1::showFromTray() {
    shownFromTray_.start();
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::TarvenaTransparentar() {
    translucent_ = !translucent_;
    setWindowOpacity(translucent_ ? kTranslucentOpacity : 1.0);
    x11::flush();
}

void TForm1::setListFontFace(const QString& face) {
    lista_tnt->setFontFace(face);
    lista_tntJTF->setFontFace(lista_tnt->font().family());
}

QString TForm1::listFontFace() const {
    return lista_tnt->font().family();
}

void TForm1::Centrarventana1Click() {
    if (isVisible())
        centreNow();
    else
        centreAtNextShow_ = true;
}

void TForm1::centreNow() {
    centreAtNextShow_ = false;
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    moveSnapped(centredPosition(outerSize(), screen));
}

void TForm1::moveSnapped(QPoint pos) {
    QScreen* screen = QGuiApplication::screenAt(pos);
    if (!screen) screen = QGuiApplication::primaryScreen();
    snapping_ = true;
    move(snapPosition(pos, outerSize(), screen->availableGeometry()));
    snapping_ = false;
    if (placing_) placing_->moveTopLeft(this->pos());
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (snapping_ || !event->spontaneous() || !isVisible()) return;
    // A move by the user: snap it too.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QPoint snapped = snapPosition(pos(), outerSize(), screen->availableGeometry());
    if (snapped != pos()) {
        snapping_ = true;
        move(snapped);
        snapping_ = false;
    }
}

void TForm1::layoutChildren() {
    const WindowLayout l =
        windowLayout(size(), outerSize().width(), info_der->width(), edit_JTF->width());
    lista_tnt->setGeometry(l.lists);
    lista_tntJTF->setGeometry(l.lists);
    Panel1->setGeometry(l.panel);
    edit_JTF->move(l.searchBoxLeft, edit_JTF->y());
}

// The bar and the right label follow the outer width.
void TForm1::FormResize() {
    const WindowLayout l =
        windowLayout(size(), outerSize().width(), info_der->width(), edit_JTF->width());
    progresoAL->setGeometry(l.bar);
    info_der->move(l.infoDerLeft, info_der->y());
}

void TForm1::adoptFrameMargins(QMargins margins) {
    if (margins == frameMargins_) return;
    // Another frame than the one asked for before the first show: keep the
    // outer size, give the client what is left.
    const QSize outer = outerSize();
    frameMargins_ = margins;
    resize(outer.shrunkBy(margins));
    layoutChildren();
    FormResize();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
    FormResize();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
    if (statusTimerStarted_) guarded([&] { player_.ActualizarGUI(); }); // stale while hidden
}

void TForm1::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        hiddenAt_ = placing_ ? placing_->topLeft() : pos();
        placing_.reset();
        wasHidden_ = true;
    }
}

namespace {
constexpr qint64 kLateMinimiseMs = 500;
} // namespace

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimise-to-tray: a minimised window leaves the screen for the tray. It
    // stays minimised while hidden: taking the state back maps the X window,
    // which would put an undrawn window on the screen; showFromTray does it.
    // A minimised state that comes right after a show from the tray is the
    // window manager catching up with the minimise before: it is undone.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            if (!(windowState() & Qt::WindowMinimized)) return;
            if (shownFromTray_.isValid() && shownFromTray_.elapsed() < kLateMinimiseMs)
                showFromTray();
            else
                hide();
        });
}

void TForm1::FormShow() {
    if (centreAtNextShow_)
        centreNow();
    else if (wasHidden_)
        move(hiddenAt_);
    // The window manager may place a window mapped again by its client area:
    // put it back where it was.
    placing_ = QRect(pos(), outerSize());
    // Topmost and out of the taskbar and pager, every time it is shown: the
    // window manager forgets these states when the window is hidden.
    const QStringList states{QStringLiteral("_NET_WM_STATE_ABOVE"),
                             QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"),
                             QStringLiteral("_NET_WM_STATE_SKIP_PAGER")};
    x11::addNetWmStates(this, states);
    // Once mapped, ask the window manager again in case it reset them.
    QTimer::singleShot(100, this, [this, states] {
        if (!isVisible()) return;
        x11::addNetWmStates(this, states);
        if (placing_) {
            // Where it was put: by this show, or by a move of ours since.
            const QPoint target = placing_->topLeft();
            placing_.reset();
            if (pos() != target) move(target);
        }
        // A window manager that did not tell the frame before the first show.
        if (frameMargins_.isNull() && windowHandle()->isExposed())
            adoptFrameMargins(windowHandle()->frameMargins());
        probe::stamp("settled");
    });
    if (!exposed_ && windowHandle()) windowHandle()->installEventFilter(this);
}

void TForm1::firstExposed() {
    exposed_ = true;
    windowHandle()->removeEventFilter(this);
    probe::stamp("mapped");
    // The expose paints the window and flushes it; this runs after.
    QTimer::singleShot(0, this, [this] {
        probe::stamp("painted");
        // Drawn at eight sizes and sent to the X server whole, the window's
        // icon waits until the window is up: the window manager takes a new
        // icon at any time.
        setWindowIcon(tarvenaIcon());
        openEngineAside();
        trayIcon()->show();
        noteMissingTray();
        if (probe::enabled()) startProbe();
    });
}

void TForm1::startProbe() {
    auto* poll = new QTimer(this);
    poll->setInterval(100);
    connect(poll, &QTimer::timeout, this, [this, poll, tries = 0]() mutable {
        const QRect g = tray->geometry();
        if (g.width() > 0) {
            std::fprintf(stderr, "tarvena-probe tray %d %d %d %d\n", g.x(), g.y(), g.width(),
                         g.height());
            std::fflush(stderr);
        }
        if (g.width() > 0 || ++tries > 100) poll->deleteLater(), poll->stop();
    });
    poll->start();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_JTF) {
        // Files dropped on the search box are added like a drop anywhere else
        // on the window; the box itself would insert their paths as text.
        switch (event->type()) {
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent*>(event));
            return true;
        default:
            break;
        }
    }
    if (watched == edit_JTF && event->type() == QEvent::KeyPress) {
        // The key is not consumed: the box handles it afterwards as usual.
        const int key = static_cast<QKeyEvent*>(event)->key();
        guarded([&] { jtf_.edit_JTFKeyDown(key); });
        return false;
    }
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed())
        firstExposed();
    return QWidget::eventFilter(watched, event);
}

// --- playlist view ----------------------------------------------------------

void TForm1::listaKeyPress(int key) {
    guarded([&] {
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            player_.PlayItem(lista_tnt->selectedRow());
        else if (key == Qt::Key_Space)
            player_.TarvenaPausar();
        else if (key == Qt::Key_Delete) {
            const int row = lista_tnt->selectedRow();
            DeleteEntry(playlist_, row);
            // The row that took the deleted one's place is selected, so Delete
            // can be pressed again.
            if (playlist_.count() > 0)
                lista_tnt->setCurrentIndex(
                    playlist_.index(std::min(row, playlist_.count() - 1), 0));
            player_.ActualizarGUI();
        }
    });
}

void TForm1::listaDblClick() {
    guarded([&] { player_.PlayItem(lista_tnt->selectedRow()); });
}

void TForm1::listaMouseMove(QPoint pos) {
    const QModelIndex at = lista_tnt->indexAt(pos);
    // A tooltip is one line: hand it no more of a huge entry than a screen can show.
    const QString hint =
        at.isValid() ? visibleRowText(playlist_.at(at.row()), QFontMetrics(QToolTip::font()),
                                      screen()->geometry().width())
                     : QString();
    const QString shown = tooltipShowing(hint);
    if (lista_tnt->toolTip() != shown) lista_tnt->setToolTip(shown);
}

// The status refresh ticks only while what it shows changes by itself: the
// window is visible and a channel plays. A tick that finds otherwise stops
// it; any other refresh (a command, an opened entry, a show) arms it again.
void TForm1::RelojTimer() {
    guarded([&] { player_.ActualizarGUI(); });
    if (!isVisible() || BASS_ChannelIsActive(player_.StreamHandle) != BASS_ACTIVE_PLAYING)
        StatusTimer->stop();
}

void TForm1::armStatusTimer() {
    if (statusTimerStarted_ && isVisible() && !StatusTimer->isActive() &&
        BASS_ChannelGetPosition(player_.StreamHandle) != BASS_NO_POSITION)
        StatusTimer->start();
}

// --- what playback shows ----------------------------------------------------

void TForm1::setInfoText(const QString& text) {
    if (info->text() == text) return;
    // The time the bar stands for, for a screen reader.
    progresoAL->setAccessibleDescription(
        !player_.TimeText.isEmpty() && text.startsWith(player_.TimeText) ? player_.TimeText
                                                                         : QString());
    info->setText(text);
    info->adjustSize();
}

void TForm1::setInfoDerText(const QString& text) {
    armStatusTimer(); // the last step of every status refresh
    if (info_der->text() == text) return;
    // A right-justified label grows to the left: its right edge stays, so a
    // longer text is never cut off at the window's edge. Kept on purpose:
    // leaving the left edge in place would push it past the edge until the
    // next resize.
    const int right = info_der->geometry().right();
    info_der->setText(text);
    info_der->adjustSize();
    info_der->move(right + 1 - info_der->width(), info_der->y());
}

void TForm1::setProgress(int percent) {
    progresoAL->setPosition(percent);
}

void TForm1::setTrayHint(const QString& hint) {
    trayHint_ = tooltipShowing(hint.left(127));
    if (tray && tray->toolTip() != trayHint_) tray->setToolTip(trayHint_);
}

void TForm1::selectAndRepaintPlaylist(int index) {
    lista_tnt->setCurrentIndex(playlist_.index(index, 0));
    lista_tnt->viewport()->update();
}

void TForm1::repaintJumpList() {
    lista_tntJTF->viewport()->update();
}

void TForm1::reportError(const QString& text) {
    showErrorReport(text);
}

} // namespace tarvena
