// The main window on a real X server (Xvfb, openbox, trayer from the environment).
#include "app_support.h"
#include "engine.h"
#include "playlistview.h"
#include "progressbar.h"
#include "tform1.h"
#include "window_geometry.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using apptest::waitFor;
using tarvena::TForm1;

// Each test gets its own working folder and error collector, and holds at most one form, which the
// fixture owns until TearDown.
class Window : public ::testing::Test {
protected:
    void SetUp() override { apptest::app(); }
    // The form is destroyed first and the engine freed after it, so the next test's FormCreate
    // starts the engine from nothing; the check that BASS_GetVolume returns -1 after a failed
    // start-up depends on this.
    void TearDown() override {
        form.reset();
        BASS_Free(); // the next window starts the engine again
    }
    // A window started in the working folder as the program starts it.
    TForm1& start(TForm1::Startup expected = TForm1::Startup::Completed) {
        // Any form left from an earlier start in the same test is destroyed here, when the
        // unique_ptr is replaced.
        form = std::make_unique<TForm1>();
        // A start-up that ends differently from `expected` is recorded as a failure, but the form
        // is still returned so the test can go on.
        EXPECT_EQ(form->FormCreate(), expected);
        return *form;
    }
    // For tests that need real geometry, pixels or playback: the form is shown, then the test
    // waits until it is visible and exposed and its audio output is open.
    TForm1& startShown() {
        TForm1& f = start();
        f.show();
        EXPECT_TRUE(waitFor([&] { return f.isVisible() && f.windowHandle()->isExposed(); }));
        EXPECT_TRUE(apptest::outputOpened(f));
        return f;
    }
    // Writes n three-second WAV files into the working folder, tone i at 440 + 110 * i Hz (n = 3
    // gives 440, 550 and 660), and returns their paths in that order for writePlaylist.
    QStringList tones(int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) {
            const auto p = dir / ("tone" + std::to_string(i) + ".wav");
            testsupport::makeTone(p, 3, 440 + 110 * i);
            out << QString::fromStdString(p.string());
        }
        return out;
    }

    apptest::WorkDir dir;
    apptest::ErrorCollector errors;
    std::unique_ptr<TForm1> form;
};

// Grabs the whole widget on each call, so repeated calls see the latest paint; x and y are in the
// widget's own coordinates.
QColor pixel(QWidget* w, int x, int y) {
    return w->grab().toImage().pixelColor(x, y);
}

TEST_F(Window, StartsWithTheTwelveEntryListCurrentAtTheFirstAndNothingPlaying) {
    QStringList entries;
    for (int i = 0; i < 12; ++i)
        entries << QStringLiteral("/music/track %1.mp3").arg(i);
    // The playlist goes into the working folder under the name that FormCreate reads at start-up.
    apptest::writePlaylist(dir / "tarvena.list", entries);
    TForm1& f = start();

    EXPECT_EQ(f.windowTitle(), QStringLiteral("tarvena 1.40 - by Dovrel"));
    EXPECT_EQ(f.trayIcon()->toolTip(), QStringLiteral("tarvena 1.40 - by Dovrel"));
    EXPECT_EQ(f.playlist().count(), 12);
    EXPECT_EQ(f.playlist().CurrentIndex, 0);
    EXPECT_EQ(f.playlist().LastIndex, 11);
    EXPECT_EQ(f.playlist().ItemCounterText, QStringLiteral("1/12"));
    // The status timer already runs after FormCreate, before the window is shown, at a 500 ms
    // interval.
    EXPECT_TRUE(f.StatusTimer->isActive());
    EXPECT_EQ(f.StatusTimer->interval(), 500);
    // A handle of 0 means no stream is open, so nothing has started playing.
    EXPECT_EQ(f.player().StreamHandle, 0u);
    EXPECT_EQ(f.info->text(), QStringLiteral("<info>"));
    // The output opens once the window is up, at full volume; a tick then
    // shows the counter and the volume.
    f.show();
    EXPECT_TRUE(apptest::outputOpened(f));
    EXPECT_EQ(BASS_GetVolume(), 100);
    // The counter is one-based ("1/12" for index 0), and the text only appears after the timer's
    // first tick.
    EXPECT_TRUE(
        waitFor([&] { return f.info_der->text() == QStringLiteral("item 1/12 | vol100"); }));
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();

    // Separators are recorded as "-" so the comparison checks their places among the entries as
    // well.
    QStringList captions;
    for (QAction* a : f.PopupMenu1->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions, QStringList({"Add/paste Stream from Clipboard", "Delete all playlist items",
                                     "Center window on screen", "-", "Show/Hide", "Options ->", "-",
                                     "Close", "ReplayGain"}));
    QStringList fonts;
    for (QAction* a : f.Fuente1->actions())
        fonts << a->text();
    EXPECT_EQ(fonts, QStringList({"Arial Unicode MS", "MS Sans Serif", "Tahoma"}));
    EXPECT_EQ(f.Fuente1->menuAction()->text(), QStringLiteral("Font ->"));
}

TEST_F(Window, AnErrorInAStartUpStepEndsTheSequenceButTheWindowOpens) {
    // A playlist file that exists but cannot be read.
    std::filesystem::create_symlink("/proc/self/mem", dir / "tarvena.list");
    // The unreadable playlist must end the start-up sequence with StoppedByError instead of
    // letting it complete.
    TForm1& f = start(TForm1::Startup::StoppedByError);
    // Exactly one report: the failed read stops the sequence before any later step can add a
    // second one.
    ASSERT_EQ(errors.reports.size(), 1);
    // The text names the file by its full path.
    EXPECT_TRUE(errors.reports[0].startsWith(
        QStringLiteral("Cannot open file \"%1/tarvena.list\". ").arg(QDir::currentPath())))
        << errors.reports[0].toStdString();
    EXPECT_FALSE(f.StatusTimer->isActive()); // later steps did not run
    EXPECT_EQ(BASS_GetVolume(), -1);         // nor did the engine's
    f.show();
    EXPECT_TRUE(waitFor([&] { return f.isVisible(); }));
}

// The designed size is the outer one: the client area is what the window
// manager's frame leaves of 326 x 129, and the bar and the right label follow
// the outer width.
TEST_F(Window, DefaultGeometryIsTheFramesAndTheLayoutFollowsTheOuterWidth) {
    TForm1& f = startShown();
    const QMargins frame = f.frameMargins();
    EXPECT_FALSE(frame.isNull());                       // the test window manager draws one
    EXPECT_EQ(frame, f.windowHandle()->frameMargins()); // as Qt sees it once mapped
    // The expected client size is 326 x 129 minus the frame; for a frame of 1, 20, 1 and 5 pixels
    // (left, top, right, bottom) that gives 324 x 104.
    const QSize client = QSize(326, 129).shrunkBy(frame);
    EXPECT_EQ(f.size(), client);
    EXPECT_TRUE(waitFor([&] { return f.frameGeometry().size() == QSize(326, 129); }))
        << f.frameGeometry().width() << "x" << f.frameGeometry().height();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // 163 is half of the outer width 326, so the window is centred across the width; the top is
    // half the screen height. On a 1280 x 800 screen that gives (477, 400).
    const QPoint placed(screen.width() / 2 - 163, screen.height() / 2);
    EXPECT_TRUE(waitFor([&] { return f.frameGeometry().topLeft() == placed; }))
        << f.pos().x() << "," << f.pos().y();
    // Waits 300 ms and checks the position again, so a late move by the window manager would show
    // up as a failure.
    apptest::pump(300); // and it stays there
    EXPECT_EQ(f.frameGeometry(), QRect(placed, QSize(326, 129)));
    // At the designed outer width of 326 the bar is 311 wide, 15 pixels less than the outer width.
    EXPECT_EQ(f.progresoAL->geometry(), QRect(3, 14, 311, 12));
    // The list fills the client area above the 28-pixel panel, which takes the bottom 28 pixels.
    EXPECT_EQ(f.lista_tnt->geometry(), QRect(0, 0, client.width(), client.height() - 28));
    EXPECT_EQ(f.Panel1->geometry(), QRect(0, client.height() - 28, client.width(), 28));
    // The right label ends 13 pixels short of the outer width, whatever its own width is.
    EXPECT_EQ(f.info_der->x(), 326 - f.info_der->width() - 13);

    // At an outer width of 400 the bar is 385 (400 - 15), and the label's right edge is at 387
    // (400 - 13).
    f.setOuterSize(QSize(400, 129));
    EXPECT_TRUE(waitFor([&] { return f.frameGeometry().width() == 400; }));
    EXPECT_EQ(f.progresoAL->width(), 385);
    EXPECT_EQ(f.info_der->x(), 387 - f.info_der->width());
    // A longer text grows the right-justified label to the left, whole.
    f.setInfoDerText(QStringLiteral("item 100/1000 | mudo/mute"));
    EXPECT_GT(f.info_der->width(), 100);
    EXPECT_EQ(f.info_der->x(), 387 - f.info_der->width());
}

TEST(ProgressBar, IgnoresPositionsOutsideTheRangeAndDrawsTheGradientBorderAndPercent) {
    apptest::app();
    tarvena::ProgressBarAL bar;
    bar.resize(311, 12);
    // 100 is accepted; 101 and -1 are dropped without changing the position, so it stays at 100.
    bar.setPosition(100);
    bar.setPosition(101);
    bar.setPosition(-1);
    EXPECT_EQ(bar.position(), 100);
    const QImage img = bar.grab().toImage();
    // Columns 0 and 310 are the first and last of the 311-pixel bar, where the gray border is
    // drawn.
    EXPECT_EQ(img.pixelColor(0, 5), QColor(Qt::gray)); // border
    EXPECT_EQ(img.pixelColor(310, 5), QColor(Qt::gray));
    EXPECT_GT(img.pixelColor(2, 2).red(), 240);   // red at the left end
    EXPECT_GT(img.pixelColor(308, 2).red(), 240); // and at the right end
    EXPECT_LT(img.pixelColor(155, 1).red(), 140); // maroon in the middle
    // Redness falls from the left end towards the middle: column 60 is redder than column 120.
    EXPECT_GT(img.pixelColor(60, 1).red(), img.pixelColor(120, 1).red());
    // Pixels that are light (green above 150) and grey (red within 30 of green) are counted as the
    // silver text; the red and maroon fill fails the second test.
    int silver = 0; // "100%" in silver in the middle: light pixels without colour
    for (int x = 130; x < 180; ++x)
        for (int y = 1; y < 11; ++y) {
            const QColor c = img.pixelColor(x, y);
            silver += c.green() > 150 && std::abs(c.red() - c.green()) < 30;
        }
    EXPECT_GT(silver, 5);

    // Position 0 is inside the accepted range, and it leaves the bar unfilled.
    bar.setPosition(0);
    const QImage empty = bar.grab().toImage();
    EXPECT_EQ(empty.pixelColor(20, 2), QColor(Qt::black)); // nothing filled
}

TEST_F(Window, RowsAreDrawnWithTheirColoursSelectionOutlineAndCurrentEntry) {
    apptest::writePlaylist(dir / "tarvena.list", {"a", "b", "c"});
    TForm1& f = startShown();
    QWidget* vp = f.lista_tnt->viewport();
    // Sampling 3 pixels from the right edge keeps the probe away from the row text, so it sees
    // only the background.
    const int right = vp->width() - 3;
    // Rows are 17 pixels high, so y = 8 and y = 25 fall in the middle of rows 0 and 1, and 3 * 17
    // + 10 lies below the third and last row.
    EXPECT_EQ(pixel(vp, right, 8), QColor(0x1E, 0x1E, 0x1E));  // row 0: even
    EXPECT_EQ(pixel(vp, right, 17 + 8), QColor(0, 0, 0));      // row 1: odd
    EXPECT_EQ(pixel(vp, right, 3 * 17 + 10), QColor(0, 0, 0)); // below the last row
    // The text's brightest pixel in a row: red for the current entry, gray otherwise.
    auto inkOf = [&](int row) {
        const QImage img = vp->grab().toImage();
        QColor best(0, 0, 0);
        // Scans the row between its top and bottom pixel lines, over the first 19 columns where
        // the text begins, and keeps the brightest pixel as the text colour.
        for (int y = row * 17 + 1; y < row * 17 + 16; ++y)
            for (int x = 1; x < 20; ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue())
                    best = c;
            }
        return best;
    };
    const QColor current = inkOf(0), ordinary = inkOf(1);
    // Row 0 is the current entry and nothing plays, so its text is drawn clearly red; row 1's text
    // is grey, with red and green within 10 of each other.
    EXPECT_GT(current.red(), current.green() + 60) << current.name().toStdString(); // nothing plays
    EXPECT_LT(std::abs(ordinary.red() - ordinary.green()), 10) << ordinary.name().toStdString();
    EXPECT_GT(ordinary.green(), 60);

    f.lista_tnt->setCurrentIndex(f.playlist().index(1, 0));
    apptest::pump(50);
    // y = 17 is the top line of row 1, where the selection outline is drawn.
    EXPECT_EQ(pixel(vp, right, 17), QColor(0x80, 0x80, 0x80)); // outline
    // Inside the selected row the odd-row black background stays; selecting only adds the outline.
    EXPECT_EQ(pixel(vp, right - 5, 17 + 8), QColor(0, 0, 0));  // keeps its background
    // All the pixel arithmetic in this test assumes this 17-pixel row height.
    EXPECT_EQ(f.lista_tnt->sizeHintForRow(0), 17);
}

TEST_F(Window, TooltipFollowsTheEntryUnderThePointer) {
    apptest::writePlaylist(dir / "tarvena.list",
                           {"/a/first.mp3", "/b/second with a long name.mp3"});
    TForm1& f = startShown();
    // Moved again at every look: tests beside this one move the real pointer
    // on the same display, and its events may come in between.
    const auto hintAt = [&](QPoint at, const std::function<bool(const QString&)>& wanted) {
        // The pointer is moved again on every poll, not once, so a move made by another test in
        // between cannot leave the hint stale.
        return waitFor([&] {
            QTest::mouseMove(f.lista_tnt->viewport(), at);
            return wanted(f.lista_tnt->toolTip());
        });
    };
    EXPECT_TRUE(hintAt(QPoint(30, 17 + 5),
                       [](const QString& t) { return t == "/b/second with a long name.mp3"; }));
    // y = 60 is below the two rows (which end at 34), where there is no entry and the hint must be
    // empty.
    EXPECT_TRUE(hintAt(QPoint(30, 60), [](const QString& t) { return t.isEmpty(); }));

    // A huge entry's hint is the part of it one line can show, not the whole entry.
    const QString huge = "/c/" + QString(5'000'000, QLatin1Char('x'));
    // The huge entry becomes row 2, which is why it is probed at 2 * 17 + 5.
    f.playlist().append(huge);
    EXPECT_TRUE(
        hintAt(QPoint(30, 2 * 17 + 5), [](const QString& t) { return t.startsWith("/c/xxx"); }));
    // The hint is a prefix of the entry and shorter than 200,000 characters, while the entry
    // itself is over five million.
    EXPECT_LT(f.lista_tnt->toolTip().size(), 200'000);
    EXPECT_TRUE(huge.startsWith(f.lista_tnt->toolTip()));
}

// What a tooltip shows of `tip`: Qt takes text that looks like markup for rich text.
QString shownText(const QString& tip) {
    // Text that Qt takes for markup is turned back into plain text before comparing, so the
    // comparison checks what the user sees, not the raw string.
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// Entries with markup in them: the tooltips show the characters, and an <img>
// in one loads nothing (the file it names is never opened).
TEST_F(Window, EntryTooltipsAndTheTrayHintShowMarkupAsCharacters) {
    // A real 4 x 4 image is saved so that an <img> naming it would find a file to open.
    const auto image = dir / "probe.png";
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(image.string()));
    const QStringList entries = {
        "http://127.0.0.1:9/<b>BOLD</b><font color=red size=7>RED</font>",
        "<img src=\"" + QString::fromStdString(image.string()) + "\" width=12000 height=12000>.mp3",
    };
    apptest::writePlaylist(dir / "tarvena.list", entries);
    TForm1& f = startShown();
    // The watch is non-blocking, so reading it later returns at once whether or not an open was
    // recorded.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_OPEN fires on any open of the image file, so any attempt to load it is recorded.
    ASSERT_GE(::inotify_add_watch(watch, image.c_str(), IN_OPEN), 0);

    for (int row = 0; row < entries.size(); ++row) {
        const QPoint at(30, 17 * row + 5);
        ASSERT_TRUE(waitFor([&] {
            QTest::mouseMove(f.lista_tnt->viewport(), at);
            // The hint must be non-empty and display exactly the entry's characters, markup
            // included, as plain text.
            return !f.lista_tnt->toolTip().isEmpty() &&
                   shownText(f.lista_tnt->toolTip()) == entries[row];
        })) << f.lista_tnt->toolTip().toStdString();
        // Shown for real, as a hover shows it.
        QHelpEvent hover(QEvent::ToolTip, at, f.lista_tnt->viewport()->mapToGlobal(at));
        // A help event at the row is sent so the tooltip is really shown, as a hover would show
        // it, and not just stored on the widget.
        QCoreApplication::sendEvent(f.lista_tnt->viewport(), &hover);
        apptest::pump(100);
        EXPECT_EQ(shownText(QToolTip::text()), entries[row]);
        QToolTip::hideText();

        // The tray hint gets the same markup and must display it as characters too.
        f.setTrayHint(entries[row]);
        EXPECT_EQ(shownText(f.trayIcon()->toolTip()), entries[row]);
    }
    char events[4096];
    // With no open recorded the non-blocking read fails or returns nothing, so any positive count
    // means the image was opened.
    EXPECT_LE(::read(watch, events, sizeof events), 0) << "the image was opened";
    ::close(watch);
}

TEST_F(Window, EnterAndDoubleClickPlayTheSelectedRowSpacePauses) {
    apptest::writePlaylist(dir / "tarvena.list", tones(3));
    TForm1& f = startShown();
    f.lista_tnt->setFocus();

    // Return with no row selected reports "List index out of bounds (-1)" and plays nothing.
    QTest::keyClick(f.lista_tnt, Qt::Key_Return); // nothing selected yet
    EXPECT_EQ(errors.reports, QStringList{"List index out of bounds (-1)"});
    EXPECT_EQ(f.player().StreamHandle, 0u);

    f.lista_tnt->setCurrentIndex(f.playlist().index(2, 0));
    // Return plays the selected row, which then becomes the current entry and updates the counter
    // to "3/3".
    QTest::keyClick(f.lista_tnt, Qt::Key_Return);
    ASSERT_TRUE(apptest::settled(f.player()));
    EXPECT_EQ(f.playlist().CurrentIndex, 2);
    EXPECT_EQ(BASS_ChannelIsActive(f.player().StreamHandle), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(f.playlist().ItemCounterText, QStringLiteral("3/3"));

    // Space toggles pause: the first press pauses the channel, the second resumes it.
    QTest::keyClick(f.lista_tnt, Qt::Key_Space);
    EXPECT_TRUE(f.player().Paused);
    EXPECT_EQ(BASS_ChannelIsActive(f.player().StreamHandle), BASS_ACTIVE_PAUSED);
    QTest::keyClick(f.lista_tnt, Qt::Key_Space);
    EXPECT_FALSE(f.player().Paused);

    // Arrow keys move only the selection; the current entry stays at 2.
    QTest::keyClick(f.lista_tnt, Qt::Key_Up); // moving the selection plays nothing
    EXPECT_EQ(f.playlist().CurrentIndex, 2);
    const QPoint row0(20, 8);
    // The single click selects row 0 before the double click plays it.
    QTest::mouseClick(f.lista_tnt->viewport(), Qt::LeftButton, {}, row0);
    QTest::mouseDClick(f.lista_tnt->viewport(), Qt::LeftButton, {}, row0);
    ASSERT_TRUE(apptest::settled(f.player()));
    EXPECT_EQ(f.playlist().CurrentIndex, 0);
    EXPECT_EQ(f.lista_tnt->selectedRow(), 0);
    // Still only the report from the first Return; neither Space, the arrow key nor the clicks
    // added one.
    EXPECT_EQ(errors.reports.size(), 1);
}

TEST_F(Window, ThePressOnTheBarSeeksThePlayingTrack) {
    apptest::writePlaylist(dir / "tarvena.list", tones(1));
    TForm1& f = startShown();
    f.player().PlayItem(0);
    ASSERT_TRUE(apptest::settled(f.player()));
    ASSERT_EQ(BASS_ChannelIsActive(f.player().StreamHandle), BASS_ACTIVE_PLAYING);
    // 50 % of a 3-second track: (155 * 100) div 311 + 2 = 51 %, target 1 s.
    QTest::mouseClick(f.progresoAL, Qt::LeftButton, {}, QPoint(155, 5));
    // The position is read right after the click, so it reflects the seek, not further playback.
    const double at = BASS_ChannelBytes2Seconds(f.player().StreamHandle,
                                                BASS_ChannelGetPosition(f.player().StreamHandle));
    // The target is 1 s; the upper limit of 1.5 s allows for the time the track keeps playing
    // before the read.
    EXPECT_GE(at, 1.0);
    EXPECT_LT(at, 1.5);
}

TEST_F(Window, TheStatusTicksOnlyWhileVisibleAndPlaying) {
    const auto tone = dir / "long.wav";
    testsupport::makeTone(tone, 20, 440);
    apptest::writePlaylist(dir / "tarvena.list", {QString::fromStdString(tone.string())});
    TForm1& f = startShown();
    // Nothing plays after start-up, so the timer stops by itself, but only after one tick has
    // written the counter and volume.
    EXPECT_TRUE(waitFor([&] { return !f.StatusTimer->isActive(); })) << "stops: nothing plays";
    EXPECT_EQ(f.info_der->text(), QStringLiteral("item 1/1 | vol100")) << "after one tick";

    f.player().PlayItem(0);
    ASSERT_TRUE(apptest::settled(f.player()));
    EXPECT_TRUE(f.StatusTimer->isActive());
    // The played time appears only while the timer ticks; 0:20 is the length of the 20-second tone
    // written above.
    EXPECT_TRUE(waitFor([&] { return f.info->text().startsWith(QStringLiteral("0:01 / 0:20")); }))
        << f.info->text().toStdString();
    f.hide();
    EXPECT_TRUE(waitFor([&] { return !f.StatusTimer->isActive(); })) << "stops while hidden";
    f.show();
    EXPECT_TRUE(waitFor([&] { return f.StatusTimer->isActive(); })) << "ticks again once shown";
    // The first call pauses and stops the timer; the second resumes, but the timer only restarts
    // at the ActualizarGUI call that follows.
    f.player().TarvenaPausar();
    EXPECT_TRUE(waitFor([&] { return !f.StatusTimer->isActive(); })) << "stops while paused";
    f.player().TarvenaPausar();
    // Resuming alone does not restart the timer; ActualizarGUI does, which is why it is called
    // here.
    f.player().ActualizarGUI(); // what every command ends with
    EXPECT_TRUE(f.StatusTimer->isActive());
    f.player().TarvenaDetener();
    EXPECT_TRUE(waitFor([&] { return !f.StatusTimer->isActive(); })) << "stops once stopped";
}

TEST_F(Window, CloseButtonHidesAndCloseSaves) {
    apptest::writePlaylist(dir / "tarvena.list", {"x.mp3"});
    // The list file is removed so the test can tell whether closing writes it.
    std::filesystem::remove(dir / "tarvena.list");
    TForm1& f = startShown();
    f.playlist().append(QStringLiteral("added.mp3"));
    // close() on the window itself only hides it, with AllowClose false and no file written.
    f.close(); // the title bar's close button
    EXPECT_TRUE(waitFor([&] { return !f.isVisible(); }));
    EXPECT_FALSE(f.AllowClose);
    EXPECT_FALSE(std::filesystem::exists(dir / "tarvena.list"));
    // A tray click brings the hidden window back.
    f.trayClick();
    EXPECT_TRUE(waitFor([&] { return f.isVisible(); }));

    // The Close entry saves the list and hides the window.
    f.Cerrar1->trigger();
    EXPECT_FALSE(f.isVisible());
    const std::string saved = testsupport::readFile(dir / "tarvena.list");
    // The length 24 is given explicitly because the literal has embedded zero bytes, at which a
    // plain char* constructor would stop.
    EXPECT_EQ(saved, std::string("\xFF\xFE"
                                 "a\0d\0d\0e\0d\0.\0m\0p\0003\0\r\0\n\0",
                                 24));
}

TEST_F(Window, AFailedSaveKeepsTheWindowOpenAndTheNextCloseTriesAgain) {
    TForm1& f = startShown();
    // A directory at the list's path makes the save fail.
    std::filesystem::create_directory(dir / "tarvena.list"); // cannot be replaced by a file
    f.Cerrar1->trigger();
    ASSERT_EQ(errors.reports.size(), 1);
    EXPECT_TRUE(errors.reports[0].startsWith(
        QStringLiteral("Cannot create file \"%1/tarvena.list\". ").arg(QDir::currentPath())));
    EXPECT_TRUE(f.isVisible());
    // After a failed save AllowClose stays true, so the next close attempt saves again.
    EXPECT_TRUE(f.AllowClose);

    // Show/Hide tries the close again; refused, it still hides to the tray.
    f.MostrarOcultar1Click();
    EXPECT_EQ(errors.reports.size(), 2);
    EXPECT_FALSE(f.isVisible());
    f.MostrarOcultar1Click();
    EXPECT_TRUE(waitFor([&] { return f.isVisible(); }));
    // Showing again does not try to save, so the count stays at 2.
    EXPECT_EQ(errors.reports.size(), 2);

    std::filesystem::remove(dir / "tarvena.list");
    f.MostrarOcultar1Click(); // with AllowClose set, Show/Hide closes for real
    EXPECT_FALSE(f.isVisible());
    // With the directory gone the save succeeds and the file holds only two bytes, the same two
    // that begin the file saved in CloseButtonHidesAndCloseSaves, since the playlist is empty.
    EXPECT_EQ(testsupport::readFile(dir / "tarvena.list"), std::string("\xFF\xFE", 2));
    EXPECT_EQ(errors.reports.size(), 2);
}

// The client windows of `xprop -root <list property>`, bottom to top.
std::vector<unsigned long> windowList(const std::string& property) {
    // Every "0x" in the output starts a window id; strtoul with base 16 accepts the prefix, and
    // searching from at + 2 moves past it. The ids keep the order xprop prints them in.
    const std::string text = apptest::shell("xprop -root " + property);
    std::vector<unsigned long> out;
    for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
        out.push_back(std::strtoul(text.c_str() + at, nullptr, 16));
    return out;
}

TEST_F(Window, TheErrorReportOpensAboveTheTopmostWindowAndTakesTheFocus) {
    TForm1& f = startShown();
    // Without a hook the error is reported in the real message box, not collected by the test.
    tarvena::setErrorReportHook(nullptr); // the real message box
    bool above = false, owned = false;
    std::string seen;
    QTimer poll;
    poll.setInterval(100);
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box is rejected after 100 polls of 100 ms each, so a box that never gets focus
        // cannot hang the test.
        if (box && ++tries > 100) box->reject(); // give up after 10 s
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
        const auto stacking = windowList("_NET_CLIENT_LIST_STACKING");
        const auto active = windowList("_NET_ACTIVE_WINDOW");
        const auto boxAt = std::find(stacking.begin(), stacking.end(), box->winId());
        const auto mainAt = std::find(stacking.begin(), stacking.end(), f.winId());
        seen = apptest::shell("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW");
        // Returns until both windows are listed in the stacking order and the box is the active
        // window; only then are the checks made and the box accepted.
        if (boxAt == stacking.end() || mainAt == stacking.end() || active.empty() ||
            active[0] != box->winId())
            return; // not yet mapped and focused
        // The stacking list runs from bottom to top, so a later position means the box is above
        // the main window.
        above = boxAt > mainAt;
        owned = box->parentWidget() == &f;
        box->accept();
    });
    poll.start();
    // Nothing selected: "List index out of bounds (-1)".
    apptest::inEventLoop([&] { f.listaKeyPress(Qt::Key_Return); });
    poll.stop();
    EXPECT_TRUE(above) << seen << " main " << f.winId();
    EXPECT_TRUE(owned);
}

TEST_F(Window, ShowHideTwiceReturnsTheWindowTopmostWhereItWas) {
    TForm1& f = startShown();
    f.moveSnapped(QPoint(200, 250));
    EXPECT_TRUE(waitFor([&] { return f.pos() == QPoint(200, 250); }));
    // The three states must all be present: kept above, and left out of the taskbar and the pager.
    const auto hasStates = [&] {
        const std::string s = apptest::xprop(f.winId(), "_NET_WM_STATE");
        return s.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
               s.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
               s.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
    };
    EXPECT_TRUE(waitFor(hasStates));
    // A second round checks that the states and the position are restored on a later show as well,
    // not only on the first.
    for (int round = 0; round < 2; ++round) {
        f.MostrarOcultar1->trigger();
        EXPECT_TRUE(waitFor([&] { return !f.isVisible(); }));
        EXPECT_TRUE(waitFor([&] {
            // Waits until the X server itself reports the window unmapped, not only Qt.
            return apptest::shell("xwininfo -id " + std::to_string(f.winId())).find("IsUnMapped") !=
                   std::string::npos;
        }));
        f.MostrarOcultar1->trigger();
        EXPECT_TRUE(waitFor([&] { return f.isVisible() && f.windowHandle()->isExposed(); }));
        EXPECT_TRUE(waitFor(hasStates)) << apptest::xprop(f.winId(), "_NET_WM_STATE");
        EXPECT_EQ(f.pos(), QPoint(200, 250));
    }
    // Hiding and showing never writes the playlist file.
    EXPECT_FALSE(std::filesystem::exists(dir / "tarvena.list"));
}

TEST_F(Window, AMinimisedWindowGoesToTheTrayAndComesBackNormal) {
    TForm1& f = startShown();
    f.showMinimized();
    EXPECT_TRUE(waitFor([&] { return !f.isVisible(); }));
    f.trayClick();
    EXPECT_TRUE(waitFor([&] { return f.isVisible() && f.windowHandle()->isExposed(); }));
    // The window comes back in its normal state, not minimised.
    EXPECT_FALSE(f.windowState() & Qt::WindowMinimized);
}

TEST_F(Window, TranslucencyTogglesTheOpacityPropertyAndSurvivesHiding) {
    TForm1& f = startShown();
    f.TarvenaTransparentar();
    // The test only checks that the same number appears in the opacity property after turning
    // translucency on and after hiding and showing, and that it is gone after turning it off.
    EXPECT_TRUE(waitFor([&] {
        return apptest::xprop(f.winId(), "_NET_WM_WINDOW_OPACITY").find("1684300900") !=
               std::string::npos;
    })) << apptest::xprop(f.winId(), "_NET_WM_WINDOW_OPACITY");
    f.MostrarOcultar1Click();
    f.MostrarOcultar1Click();
    EXPECT_TRUE(waitFor([&] { return f.isVisible(); }));
    EXPECT_TRUE(f.isTranslucent());
    EXPECT_NE(apptest::xprop(f.winId(), "_NET_WM_WINDOW_OPACITY").find("1684300900"),
              std::string::npos);
    f.TarvenaTransparentar();
    EXPECT_TRUE(waitFor([&] {
        return apptest::xprop(f.winId(), "_NET_WM_WINDOW_OPACITY").find("1684300900") ==
               std::string::npos;
    }));
    EXPECT_DOUBLE_EQ(f.windowOpacity(), 1.0);
}

TEST_F(Window, CentringMovesAVisibleWindowAtOnceAndAHiddenOneAtItsNextShow) {
    TForm1& f = startShown();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    f.moveSnapped(QPoint(100, 100));
    EXPECT_TRUE(waitFor([&] { return f.pos() == QPoint(100, 100); }));
    // For example, a 326 x 129 frame on a 1024 x 768 screen gives (349, 319).
    const QPoint centre = tarvena::centredPosition(f.frameGeometry().size(), screen);
    f.Centrarventana1->trigger();
    EXPECT_TRUE(waitFor([&] { return f.pos() == centre; })) << f.pos().x() << "," << f.pos().y();

    f.moveSnapped(QPoint(100, 100));
    EXPECT_TRUE(waitFor([&] { return f.pos() == QPoint(100, 100); }));
    f.MostrarOcultar1Click();
    // Centring while hidden does not show the window; the move happens at the next show.
    f.Centrarventana1->trigger();
    apptest::pump(100);
    EXPECT_FALSE(f.isVisible());
    f.MostrarOcultar1Click();
    EXPECT_TRUE(waitFor([&] { return f.isVisible() && f.pos() == centre; }));
}

TEST_F(Window, FontEntriesChangeBothListsAndKeepTheSize) {
    // Fonts are checked without showing the window.
    TForm1& f = start();
    f.Tahoma1->trigger();
    EXPECT_EQ(f.lista_tnt->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(f.lista_tntJTF->font().family(), QStringLiteral("Tahoma"));
    // Changing the face keeps the 11-pixel size.
    EXPECT_EQ(f.lista_tntJTF->font().pixelSize(), 11);
    f.ArialUnicode1->trigger();
    EXPECT_EQ(f.listFontFace(), QStringLiteral("Arial Unicode MS"));
    f.MSSansSerif1->trigger();
    EXPECT_EQ(f.lista_tntJTF->font().family(), QStringLiteral("MS Sans Serif"));
}

TEST_F(Window, TrayIconIsEmbeddedAndItsMenuOpensOnARightClick) {
    TForm1& f = startShown();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_TRUE(waitFor([&] { return f.trayIcon()->geometry().width() > 0; }));
    // The icon shows once the window is up; the tray may still place it anew.
    QRect g;
    // The tray may move the icon after embedding it, so the test waits until its geometry is
    // unchanged across a 200 ms pause before clicking it.
    ASSERT_TRUE(waitFor([&] {
        const QRect before = f.trayIcon()->geometry();
        apptest::pump(200);
        g = f.trayIcon()->geometry();
        return g == before;
    }));
    apptest::shell("xdotool mousemove " + std::to_string(g.center().x()) + " " +
                   std::to_string(g.center().y()) + " click 3");
    EXPECT_TRUE(waitFor([&] { return f.PopupMenu1->isVisible(); }));
    f.PopupMenu1->hide();
    // A left click hides and shows the window.
    apptest::shell("xdotool mousemove " + std::to_string(g.center().x()) + " " +
                   std::to_string(g.center().y()) + " click 1");
    EXPECT_TRUE(waitFor([&] { return !f.isVisible(); }));
    // Waits longer than the double-click interval so the next click counts as a separate single
    // click.
    apptest::pump(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    apptest::shell("xdotool click 1");
    EXPECT_TRUE(waitFor([&] { return f.isVisible(); }));
    f.setTrayHint(QString(200, QLatin1Char('x')));
    // A 200-character hint is cut down to 127 characters.
    EXPECT_EQ(f.trayIcon()->toolTip().size(), 127);
}

} // namespace
