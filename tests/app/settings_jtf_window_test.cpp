// The settings file as the window applies and writes it, and jump-to-file mode
// in the window: typed keys, arrows, Enter, double-click and the drawn rows.
#include "app_support.h"
#include "engine.h"
#include "playlistview.h"
#include "progressbar.h"
#include "settings_path.h"
#include "tform1.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using apptest::waitFor;
using tarvena::TForm1;

// The window's title in normal mode and in jump-to-file mode. `hotkey()` and the start-up failure
// test compare against these.
const QString kCaption = QStringLiteral("tarvena 1.40 - by Dovrel");
const QString kJumpCaption = QStringLiteral("tarvena 1.40 JumpToFile mode");

// Asks the program's own path helper for the settings file of this executable, so the tests write
// and read the file the window uses. TearDown deletes it after each test.
std::filesystem::path settingsFile() {
    return tarvena::SettingsFilePath(QCoreApplication::applicationFilePath()).toStdString();
}

// Grabs the widget anew on each call, so the colour read reflects the current drawing. The
// coordinates are the widget's own.
QColor pixel(QWidget* w, int x, int y) {
    return w->grab().toImage().pixelColor(x, y);
}

// The brightest pixel of the text at the start of `row`.
QColor inkOf(QWidget* viewport, int row) {
    // Rows are taken as 17 pixels tall. Row 1, for example, is scanned from y 18 to 32, skipping
    // its first and last pixel, over x 1 to 39 where an entry's first characters are drawn.
    const QImage img = viewport->grab().toImage();
    QColor best(0, 0, 0);
    for (int y = row * 17 + 1; y < row * 17 + 16; ++y)
        for (int x = 1; x < 40; ++x) {
            const QColor c = img.pixelColor(x, y);
            // The pixel with the largest channel sum wins, so the text is found only while it is
            // brighter than its row's background.
            if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue()) best = c;
        }
    return best;
}

class SettingsWindow : public ::testing::Test {
protected:
    // The window is destroyed, the engine is freed so the next start-up initialises it again, and
    // the settings file is removed. The error code absorbs the case where no file was written.
    void TearDown() override {
        form.reset();
        BASS_Free();
        std::error_code ec;
        std::filesystem::remove(settingsFile(), ec);
    }
    // Only a completed start-up opens sound output, so `outputOpened` is awaited just then. A
    // start-up stopped by an error still shows and exposes the window.
    TForm1& start(TForm1::Startup expected = TForm1::Startup::Completed) {
        form = std::make_unique<TForm1>();
        EXPECT_EQ(form->FormCreate(), expected);
        form->show();
        EXPECT_TRUE(
            waitFor([&] { return form->isVisible() && form->windowHandle()->isExposed(); }));
        if (expected == TForm1::Startup::Completed) {
            EXPECT_TRUE(apptest::outputOpened(*form));
        }
        return *form;
    }

    QApplication& app = apptest::app(); // first: WorkDir needs the program's path
    apptest::WorkDir dir;
    apptest::ErrorCollector errors;
    std::unique_ptr<TForm1> form;
};

TEST_F(SettingsWindow, AHandWrittenFileIsDrawnAndWrittenBackNormalisedWithItsOtherLines) {
    // The file mixes forms the reader accepts: '$' and '0x' hexadecimal numbers, spaces around
    // '=', lower-case colours, a seven-digit colour, a comment, a blank line and an unknown
    // section.
    const std::string handWritten = "; picked by hand\n"
                                    "[position]\n"
                                    "left=$C8\n"
                                    "top=0x100\n"
                                    "width=400\n"
                                    "height = 200\n"
                                    "[main]\n"
                                    "font=Tahoma\n"
                                    "replayGain=track\n"
                                    "replayGainPreamp=2.5\n"
                                    "theme=dark\n"
                                    "[colors]\n"
                                    "mainlistBackcolorOdd=102030\n"
                                    "mainlistBackcolorEven=405060\n"
                                    "mainlistBackcolorHighlight=a0b0c0\n"
                                    "panelBack=203040\n"
                                    "mainlistFont=ffffff\n"
                                    "mainlistCurrentIndex=ff0000\n"
                                    "JTFlistCurrentIndex=00ff00\n"
                                    "panelleftFont=C0C0C0\n"
                                    "panelrightFont=c0c0c07\n"
                                    "progressbarBack=000080\n"
                                    "progressbarEdge=FF0000\n"
                                    "progressbarCenter=800000\n"
                                    "\n"
                                    "[extra]\n"
                                    "key=value\n";
    testsupport::writeFile(settingsFile(), handWritten);
    apptest::writePlaylist(dir / "tarvena.list", {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"});
    TForm1& f = start();
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();

    // $C8 is 200 and 0x100 is 256. Width and height are applied to the outer frame, which
    // `outerSize` confirms.
    EXPECT_TRUE(waitFor([&] { return f.frameGeometry() == QRect(200, 256, 400, 200); }))
        << f.pos().x() << "," << f.pos().y();
    EXPECT_EQ(f.outerSize(), QSize(400, 200));
    EXPECT_EQ(f.lista_tnt->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(f.lista_tntJTF->font().family(), QStringLiteral("Tahoma"));

    QWidget* vp = f.lista_tnt->viewport();
    // Three pixels in from the right edge, the text does not reach, so only the background is
    // sampled.
    const int right = vp->width() - 3;
    // Row 0 is an even row and row 1 an odd row. At y 61, below the three rows, the empty viewport
    // shows the odd colour.
    EXPECT_EQ(pixel(vp, right, 8), QColor(0x40, 0x50, 0x60));           // row 0: even
    EXPECT_EQ(pixel(vp, right, 17 + 8), QColor(0x10, 0x20, 0x30));      // row 1: odd
    EXPECT_EQ(pixel(vp, right, 3 * 17 + 10), QColor(0x10, 0x20, 0x30)); // below the rows
    // Row 0 holds the current entry and is drawn in the current-index colour: strong red, little
    // green. Row 1 uses the plain list ink, which is near white.
    const QColor current = inkOf(vp, 0), ordinary = inkOf(vp, 1);
    EXPECT_GT(current.red(), 200) << current.name().toStdString();
    EXPECT_LT(current.green(), 80) << current.name().toStdString();
    EXPECT_GT(std::min({ordinary.red(), ordinary.green(), ordinary.blue()}), 200)
        << ordinary.name().toStdString();
    EXPECT_EQ(pixel(f.Panel1, 1, 1), QColor(0x20, 0x30, 0x40));
    EXPECT_EQ(f.info->palette().color(QPalette::WindowText), QColor(0xC0, 0xC0, 0xC0));
    // The seven-digit value still yields C0C0C0 for the right label.
    EXPECT_EQ(f.info_der->palette().color(QPalette::WindowText), QColor(0xC0, 0xC0, 0xC0));
    // A point on the unfilled part of the progress bar shows the bar's background colour.
    EXPECT_EQ(pixel(f.progresoAL, 20, 2), QColor(0, 0, 0x80)); // the unfilled bar

    // The result list shares the backgrounds.
    f.jumpToFile().ModoJumpToFile(true);
    ASSERT_TRUE(waitFor([&] { return f.lista_tntJTF->isVisible(); }));
    QWidget* jvp = f.lista_tntJTF->viewport();
    // The result list is filled from the same three entries and alternates the same two
    // backgrounds.
    EXPECT_EQ(pixel(jvp, right, 8), QColor(0x40, 0x50, 0x60));
    EXPECT_EQ(pixel(jvp, right, 17 + 8), QColor(0x10, 0x20, 0x30));
    f.jumpToFile().ModoJumpToFile(false);

    // The ReplayGain submenu shows the mode read, changes it, and the change is kept.
    QStringList checked;
    // Action 1 is Track and action 2 is Album. After the trigger only Album is checked, so the
    // modes act as one exclusive group.
    for (QAction* mode : f.replayGainMenu->actions())
        if (mode->isChecked()) checked << mode->text();
    EXPECT_EQ(checked, QStringList{"Track"});
    f.replayGainMenu->actions().at(2)->trigger(); // Album
    EXPECT_TRUE(f.replayGainMenu->actions().at(2)->isChecked());
    EXPECT_FALSE(f.replayGainMenu->actions().at(1)->isChecked());

    // Closing writes the settings back. Values are rewritten in the file's own places: numbers in
    // decimal, spaces around '=' dropped, colours in upper-case six digits with the seven-digit
    // one cut to six, and the new mode. The comment, blank line and unknown section stay, and
    // `replayGainUntagged=0` is added after the theme line.
    f.Cerrar1->trigger();
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
    std::string expected = handWritten;
    // 11 is the length of "theme=dark\n", so the inserted text replaces exactly that line.
    expected.replace(expected.find("theme=dark\n"), 11, "theme=dark\nreplayGainUntagged=0\n");
    for (auto [from, to] :
         std::initializer_list<std::pair<std::string, std::string>>{{"left=$C8", "left=200"},
                                                                    {"top=0x100", "top=256"},
                                                                    {"height = 200", "height=200"},
                                                                    {"=track", "=album"},
                                                                    {"=a0b0c0", "=A0B0C0"},
                                                                    {"=ffffff", "=FFFFFF"},
                                                                    {"=ff0000", "=FF0000"},
                                                                    {"=00ff00", "=00FF00"},
                                                                    {"=c0c0c07", "=C0C0C0"}})
        expected.replace(expected.find(from), from.size(), to);
    EXPECT_EQ(testsupport::readFile(settingsFile()), expected);
}

TEST_F(SettingsWindow, ABadEvenBackgroundStopsStartUpWithWhatCameBeforeApplied) {
    // GG5060 is not hexadecimal, so reading stops at the even background. Odd background, font and
    // geometry come before it in the file, while panelBack and mainlistFont come after it.
    const std::string ini = "[position]\nleft=300\ntop=200\nwidth=380\nheight=160\n"
                            "[main]\nfont=Tahoma\n"
                            "[colors]\nmainlistBackcolorOdd=102030\n"
                            "mainlistBackcolorEven=GG5060\n"
                            "panelBack=FFFFFF\nmainlistFont=FFFFFF\n";
    testsupport::writeFile(settingsFile(), ini);
    apptest::writePlaylist(dir / "tarvena.list", {"/m/a.mp3", "/m/b.mp3"});
    // The playlist file's bytes are kept so the test can show that closing leaves them untouched.
    const std::string list = testsupport::readFile(dir / "tarvena.list");
    TForm1& f = start(TForm1::Startup::StoppedByError);
    EXPECT_EQ(errors.reports, QStringList{"'$GG' is not a valid integer value."});

    // Nothing after the settings ran: no playlist, no timer, no engine; but the
    // caption, the tray hint and every menu entry have their texts.
    EXPECT_EQ(f.windowTitle(), kCaption);
    EXPECT_EQ(f.trayIcon()->toolTip(), kCaption);
    for (QAction* entry : f.PopupMenu1->actions())
        EXPECT_TRUE(entry->isSeparator() || !entry->text().isEmpty());
    EXPECT_EQ(f.Opciones1->title(), QStringLiteral("Options ->"));
    EXPECT_EQ(f.Fuente1->title(), QStringLiteral("Font ->"));
    EXPECT_EQ(f.playlist().count(), 0);
    EXPECT_FALSE(f.StatusTimer->isActive());
    // -1 from BASS_GetVolume means the engine was never initialised.
    EXPECT_EQ(BASS_GetVolume(), -1);

    // Geometry, font and the odd background came first and stay applied.
    EXPECT_TRUE(waitFor([&] { return f.frameGeometry() == QRect(300, 200, 380, 160); }));
    EXPECT_EQ(f.lista_tntJTF->font().family(), QStringLiteral("Tahoma"));
    // Every colour read after the failing one keeps its default of black.
    const tarvena::ListColors& c = f.colors();
    EXPECT_EQ(c.colorMainlistBackOdd, QColor(0x10, 0x20, 0x30));
    for (const QColor& later :
         {c.colorMainlistBackEven, c.colorMainlistBackHighlight, c.colorMainlistFont,
          c.colorMainlistCurrentIndex, c.colorJTFlistCurrentIndex})
        EXPECT_EQ(later, QColor(Qt::black)) << later.name().toStdString();
    EXPECT_EQ(pixel(f.Panel1, 1, 1), QColor(Qt::black)); // the designed colour

    // Entries appended directly are drawn with the colours as they stand: row 0 in the unread even
    // colour (black) and row 1 in the odd colour read before the error.
    f.playlist().append(QStringList{"/m/x.mp3", "/m/y.mp3"});
    apptest::pump(50);
    QWidget* vp = f.lista_tnt->viewport();
    EXPECT_EQ(pixel(vp, vp->width() - 3, 8), QColor(Qt::black));
    EXPECT_EQ(pixel(vp, vp->width() - 3, 17 + 8), QColor(0x10, 0x20, 0x30));

    // "Close" writes nothing over what start-up never read: the user's list
    // and colours are still there to be mended.
    f.Cerrar1->trigger();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(errors.reports.size(), 1);
    EXPECT_EQ(testsupport::readFile(dir / "tarvena.list"), list);
    EXPECT_EQ(testsupport::readFile(settingsFile()), ini);
}

TEST_F(SettingsWindow, StoredPositionsAreAppliedAsReadExceptNearAScreenEdge) {
    // The area of the primary screen that windows may use, excluding panels.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        int left, top;
        QPoint expected;
    } cases[] = {
        {-50, 300, {-50, 300}}, // partly off the screen, as stored
        {-10, 300, {0, 300}},   // within 20 pixels of the left edge: snapped
        {250, 400, {250, 400}},
    };
    // Each case starts a new window from a file with only a position. With no size stored, the
    // frame comes up at 326 by 129.
    for (const Case& c : cases) {
        testsupport::writeFile(settingsFile(), "[position]\nleft=" + std::to_string(c.left) +
                                                   "\ntop=" + std::to_string(c.top) + "\n");
        TForm1& f = start();
        EXPECT_TRUE(waitFor([&] { return f.pos() == c.expected; }))
            << c.left << ": " << f.pos().x() << "," << f.pos().y();
        EXPECT_EQ(f.outerSize(), QSize(326, 129));
        // Each case closes with a fresh window and engine so the next start-up reads its own file.
        form.reset();
        BASS_Free();
    }
    // The right edge snaps onto the work area's right edge.
    testsupport::writeFile(settingsFile(), "[position]\ntop=300\nleft=" +
                                               std::to_string(work.right() - 326 - 15) + "\n");
    TForm1& f = start();
    EXPECT_TRUE(waitFor([&] { return f.frameGeometry().right() == work.right(); }))
        << f.frameGeometry().right() << " vs " << work.right();
}

// Whatever [position] holds, the window comes up on the screen, at least its
// minimum size and no larger than the screen, and a close writes that back.
TEST_F(SettingsWindow, HostileGeometryComesUpOnTheScreenAndIsWrittenBackSane) {
    // The whole screen geometry, against which the frame is checked.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Extremes of a 32-bit integer in decimal and hexadecimal, zero and negative sizes, and a mix
    // of huge size and position.
    const char* cases[] = {
        "left=-2147483648\ntop=-2147483648\n",
        "left=$80000000\ntop=$80000000\n",
        "left=2147483647\ntop=2147483647\n",
        "width=2147483647\nheight=0x7FFFFFFF\n",
        "width=2147483647\nheight=2147483647\nleft=2147483647\ntop=-2147483648\n",
        "width=0\nheight=0\n",
        "width=-1\nheight=-2147483648\n",
    };
    for (const char* position : cases) {
        testsupport::writeFile(settingsFile(), std::string("[position]\n") + position);
        TForm1& f = start(); // fails unless the window is mapped
        // The minimum size is grown by the frame margins because the frame geometry it is compared
        // with includes the frame.
        const QSize minimum = f.minimumSize().grownBy(f.frameMargins());
        // The frame must fit within the screen, be no smaller than the minimum, and overlap the
        // screen by at least kMinOnScreen in both directions.
        EXPECT_TRUE(waitFor([&] {
            const QRect frame = f.frameGeometry();
            const QRect seen = frame.intersected(screen);
            return frame.width() <= screen.width() && frame.height() <= screen.height() &&
                   frame.width() >= minimum.width() && frame.height() >= minimum.height() &&
                   seen.width() >= tarvena::kMinOnScreen && seen.height() >= tarvena::kMinOnScreen;
        })) << position
            << " at " << f.frameGeometry().x() << "," << f.frameGeometry().y() << " "
            << f.frameGeometry().width() << "x" << f.frameGeometry().height();
        apptest::pump(300); // the window manager has settled the frame
        // The frame as it settled is what the written file must hold.
        const QRect shown = f.frameGeometry();
        f.Cerrar1->trigger();
        // Appended, not "literal" + string: GCC 12 takes that for an overlapping
        // copy (-Wrestrict).
        std::string ini = "\n";
        // The leading newline lets every key, including one on the file's first line, be matched
        // as a whole line "\nkey=value\n". This way "left=1" cannot match inside "left=10" or
        // another key's tail.
        ini += testsupport::readFile(settingsFile());
        for (const auto& [key, value] : {std::pair{"left", shown.x()},
                                         {"top", shown.y()},
                                         {"width", shown.width()},
                                         {"height", shown.height()}}) {
            std::string line = "\n";
            line += key;
            line += '=';
            line += std::to_string(value);
            line += '\n';
            EXPECT_NE(ini.find(line), std::string::npos)
                << position << ": " << key << " " << value << ini;
        }
        // Each case closes and frees the engine before the next settings file is written.
        form.reset();
        BASS_Free();
    }
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

// --- jump-to-file -------------------------------------------------------------

class JumpToFileWindow : public SettingsWindow {
protected:
    // Rock/One, Jazz/Two, Rock/Three, and Jazz/Two again.
    void writeList() {
        // Three two-second tones in two folders. The playlist names Jazz/Two twice, so entries 1
        // and 3 are equal.
        std::filesystem::create_directories(dir / "Rock");
        std::filesystem::create_directories(dir / "Jazz");
        for (const char* name : {"Rock/One.wav", "Jazz/Two.wav", "Rock/Three.wav"})
            testsupport::makeTone(dir / name, 2);
        auto entry = [&](const char* name) {
            return QString::fromStdString((dir / name).string());
        };
        apptest::writePlaylist(dir / "tarvena.list",
                               {entry("Rock/One.wav"), entry("Jazz/Two.wav"),
                                entry("Rock/Three.wav"), entry("Jazz/Two.wav")});
    }
    // A key as the user presses it: to the window's focused control.
    void press(TForm1& f, Qt::Key key) {
        // The key goes to whichever control has the focus, as it would for the user. Waiting for
        // the player afterwards lets an Enter that starts playback finish opening.
        ASSERT_NE(f.focusWidget(), nullptr);
        QTest::keyClick(f.focusWidget(), key);
        ASSERT_TRUE(apptest::settled(f.player()));
    }
    void hotkey(TForm1& f, bool expectActive) {
        // The global shortcut is sent through xdotool to the X server, so the window receives it
        // as a real key press. It toggles the mode, and the wait checks the state it ended in.
        apptest::shell("xdotool key ctrl+alt+f");
        EXPECT_TRUE(waitFor([&] { return f.JTFActive() == expectActive; }));
        EXPECT_EQ(f.windowTitle(), expectActive ? kJumpCaption : kCaption);
    }
    // Only file names are compared, which is enough to tell the rows apart by their tones' names.
    QStringList rows(TForm1& f) {
        QStringList out;
        for (int r = 0; r < f.lista_tntJTF->model()->rowCount(); ++r)
            out << QFileInfo(f.lista_tntJTF->model()->index(r, 0).data().toString()).fileName();
        return out;
    }
};

TEST_F(JumpToFileWindow, TypedKeysFilterAndEnterArrowsAndDoubleClickPlay) {
    writeList();
    TForm1& f = start();
    hotkey(f, true);
    EXPECT_TRUE(f.lista_tntJTF->isVisible());
    EXPECT_TRUE(f.edit_JTF->isVisible());
    // The search box keeps its own face and size rather than the list's font.
    EXPECT_EQ(f.edit_JTF->font().family(), QStringLiteral("Terminal")); // the search box's face
    EXPECT_EQ(f.edit_JTF->font().pixelSize(), 15);
    EXPECT_FALSE(f.lista_tnt->isVisible());
    EXPECT_EQ(f.focusWidget(), f.edit_JTF);
    EXPECT_EQ(rows(f).size(), 4);

    // Typed capitals appear in lower case. The query matches the Rock folder in the path, so only
    // One and Three remain, and nothing is selected yet.
    QTest::keyClicks(f.edit_JTF, "ROCK"); // typed in upper case
    EXPECT_EQ(f.edit_JTF->text(), QStringLiteral("rock"));
    EXPECT_EQ(rows(f), QStringList({"One.wav", "Three.wav"}));
    EXPECT_EQ(f.lista_tntJTF->selectedRow(), -1);

    // With no selection, Up only moves the focus into the list.
    press(f, Qt::Key_Up); // no selection: only the focus moves
    EXPECT_EQ(f.focusWidget(), f.lista_tntJTF);
    EXPECT_EQ(f.lista_tntJTF->selectedRow(), -1);
    f.edit_JTF->setFocus();
    // From the box, Down selects the first result and moves the focus to the list.
    press(f, Qt::Key_Down); // selects the first row and moves to the list
    EXPECT_EQ(f.lista_tntJTF->selectedRow(), 0);
    EXPECT_EQ(f.focusWidget(), f.lista_tntJTF);
    // The second Down selects row 1, Three.wav. Return plays the playlist entry behind that
    // result, index 2, not index 1.
    press(f, Qt::Key_Down); // the list's own arrow
    press(f, Qt::Key_Return);
    EXPECT_EQ(f.playlist().CurrentIndex, 2); // Three
    EXPECT_EQ(BASS_ChannelIsActive(f.player().StreamHandle), BASS_ACTIVE_PLAYING);
    press(f, Qt::Key_Up);
    // Up returns to row 0, One.wav, at playlist index 0. Playing from a result leaves the mode on.
    press(f, Qt::Key_Return);
    EXPECT_EQ(f.playlist().CurrentIndex, 0);
    EXPECT_TRUE(f.JTFActive());
    EXPECT_EQ(f.windowTitle(), kJumpCaption);

    // Enter in the box plays the first result without any arrow.
    f.edit_JTF->setFocus();
    // Four backspaces clear "rock". "Two" then matches both copies of Jazz/Two.
    QTest::keyClick(f.edit_JTF, Qt::Key_Backspace);
    QTest::keyClick(f.edit_JTF, Qt::Key_Backspace);
    QTest::keyClick(f.edit_JTF, Qt::Key_Backspace);
    QTest::keyClick(f.edit_JTF, Qt::Key_Backspace);
    QTest::keyClicks(f.edit_JTF, "Two");
    EXPECT_EQ(rows(f), QStringList({"Two.wav", "Two.wav"}));
    // Return in the box plays the first result, playlist index 1, and the focus stays in the box.
    press(f, Qt::Key_Return);
    EXPECT_EQ(f.playlist().CurrentIndex, 1);
    EXPECT_EQ(f.focusWidget(), f.edit_JTF);

    // Double-clicking the second copy plays the first entry equal to it.
    f.player().PlayItem(2);
    ASSERT_TRUE(apptest::settled(f.player()));
    // y 25 falls in the second row of 17-pixel rows. That row is the copy at playlist index 3, yet
    // index 1 plays because it is the first entry equal to it.
    const QPoint row1(20, 17 + 8);
    QTest::mouseClick(f.lista_tntJTF->viewport(), Qt::LeftButton, {}, row1);
    QTest::mouseDClick(f.lista_tntJTF->viewport(), Qt::LeftButton, {}, row1);
    ASSERT_TRUE(apptest::settled(f.player()));
    EXPECT_EQ(f.lista_tntJTF->selectedRow(), 1);
    EXPECT_EQ(f.playlist().CurrentIndex, 1);
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();

    // Left and entered again: the query and its results are still there.
    hotkey(f, false);
    EXPECT_TRUE(f.lista_tnt->isVisible());
    EXPECT_FALSE(f.lista_tntJTF->isVisible());
    EXPECT_FALSE(f.edit_JTF->isVisible());
    hotkey(f, true);
    EXPECT_EQ(f.edit_JTF->text(), QStringLiteral("two"));
    EXPECT_EQ(rows(f), QStringList({"Two.wav", "Two.wav"}));

    // The playlist emptied while the mode is on: Enter finds nothing to play.
    f.BorrarItems1->trigger();
    press(f, Qt::Key_Return);
    f.repaint();
    EXPECT_EQ(f.playlist().count(), 0);
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

TEST_F(JumpToFileWindow, TabGoesFromTheSearchBoxToTheResultListAndBack) {
    writeList();
    TForm1& f = start();
    hotkey(f, true);
    ASSERT_EQ(f.focusWidget(), f.edit_JTF);
    // Tab moves between the box and the list in both directions, and the query stays empty
    // afterwards.
    press(f, Qt::Key_Tab);
    EXPECT_EQ(f.focusWidget(), f.lista_tntJTF);
    press(f, Qt::Key_Tab);
    EXPECT_EQ(f.focusWidget(), f.edit_JTF);
    press(f, Qt::Key_Backtab);
    EXPECT_EQ(f.focusWidget(), f.lista_tntJTF);
    press(f, Qt::Key_Backtab);
    EXPECT_EQ(f.focusWidget(), f.edit_JTF);
    EXPECT_EQ(f.edit_JTF->text(), QString()); // no tab typed into the query
}

TEST_F(JumpToFileWindow, EveryCopyOfTheCurrentEntryIsDrawnInTheJumpColour) {
    writeList();
    TForm1& f = start();
    // Entry 1, Jazz/Two, is made current. Rows 1 and 3 hold that same path, so both must take the
    // jump colour.
    f.player().PlayItem(1);
    ASSERT_TRUE(apptest::settled(f.player()));
    hotkey(f, true);
    apptest::pump(50);
    QWidget* vp = f.lista_tntJTF->viewport();
    // Green must exceed red by over 80 on the current rows. The others must stay grey, with red
    // and green within 10.
    for (int row = 0; row < 4; ++row) {
        const QColor ink = inkOf(vp, row);
        if (row == 1 || row == 3) // Jazz/Two, twice: 46C846
            EXPECT_GT(ink.green(), ink.red() + 80) << row << " " << ink.name().toStdString();
        else // 969696
            EXPECT_LT(std::abs(ink.red() - ink.green()), 10)
                << row << " " << ink.name().toStdString();
    }
}

TEST_F(JumpToFileWindow, TheHotkeyEntersOnlyWhenThePlaylistHasEntries) {
    TForm1& f = start();
    // With an empty playlist the shortcut is ignored. The pause gives the key time to arrive
    // before the checks.
    apptest::shell("xdotool key ctrl+alt+f");
    apptest::pump(500);
    EXPECT_FALSE(f.JTFActive());
    EXPECT_EQ(f.windowTitle(), kCaption);
    EXPECT_TRUE(f.lista_tnt->isVisible());
    EXPECT_FALSE(f.lista_tntJTF->isVisible());

    // One entry is enough for the same shortcut to enter the mode and list that entry.
    f.playlist().append(QStringLiteral("/m/added.mp3"));
    hotkey(f, true);
    EXPECT_EQ(rows(f), QStringList{"added.mp3"});
}

TEST_F(JumpToFileWindow, AHiddenWindowEntersWhollyAndTheSearchBoxHasTheFocusWhenShown) {
    writeList();
    TForm1& f = start();
    // MostrarOcultar1Click toggles the window between hidden and shown.
    f.MostrarOcultar1Click();
    ASSERT_TRUE(waitFor([&] { return !f.isVisible(); }));
    // Entering while hidden sets the mode, the caption and the lists' own hidden flags at once.
    // isHidden reads each widget's own flag even while the window is not shown.
    hotkey(f, true); // no half-entered state: the mode, the caption and the lists
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
    EXPECT_FALSE(f.lista_tntJTF->isHidden());
    EXPECT_TRUE(f.lista_tnt->isHidden());
    f.MostrarOcultar1Click();
    ASSERT_TRUE(waitFor([&] { return f.isVisible() && f.windowHandle()->isExposed(); }));
    // On showing, the focus goes to the search box, and typed keys filter at once.
    EXPECT_EQ(f.focusWidget(), f.edit_JTF);
    QTest::keyClicks(f.focusWidget(), "three");
    EXPECT_EQ(rows(f), QStringList{"Three.wav"});
    press(f, Qt::Key_Return);
    EXPECT_EQ(f.playlist().CurrentIndex, 2);

    // Left while hidden, the playlist view has the focus when shown again.
    f.MostrarOcultar1Click();
    ASSERT_TRUE(waitFor([&] { return !f.isVisible(); }));
    hotkey(f, false);
    f.MostrarOcultar1Click();
    ASSERT_TRUE(waitFor([&] { return f.isVisible() && f.windowHandle()->isExposed(); }));
    EXPECT_EQ(f.focusWidget(), f.lista_tnt);
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

} // namespace
