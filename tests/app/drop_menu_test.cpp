// Files dropped on the window through Qt's drag and drop events, the two
// playlist commands of the tray menu, and what the status panel shows at once
// after a command, on the main window on a real X server.
#include "app_support.h"
#include "engine.h"
#include "playlistview.h"
#include "tform1.h"

#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace fs = std::filesystem;
using apptest::waitFor;
using tarvena::TForm1;

QString qpath(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Drops `paths` on `target` as a drag from a file manager arrives: the drag
// enters, then drops. Returns whether the drop was taken.
bool dropOn(QWidget* target, const std::vector<fs::path>& paths) {
    QList<QUrl> urls;
    for (const fs::path& p : paths)
        urls << QUrl::fromLocalFile(qpath(p));
    QMimeData mime;
    mime.setUrls(urls);
    QStringList text; // file managers offer the paths as text too
    for (const fs::path& p : paths)
        text << qpath(p);
    mime.setText(text.join('\n'));
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

class DropAndMenu : public ::testing::Test {
protected:
    void TearDown() override {
        form.reset();
        BASS_Free(); // the next window starts the engine again
    }
    TForm1& startShown(const QStringList& entries = {}) {
        if (!entries.isEmpty()) apptest::writePlaylist(dir / "tarvena.list", entries);
        form = std::make_unique<TForm1>();
        EXPECT_EQ(form->FormCreate(), TForm1::Startup::Completed);
        form->show();
        EXPECT_TRUE(waitFor([&] { return form->windowHandle()->isExposed(); }));
        EXPECT_TRUE(apptest::outputOpened(*form));
        return *form;
    }
    QStringList entries() const {
        QStringList out;
        for (int i = 0; i < form->playlist().count(); ++i)
            out << form->playlist().at(i);
        return out;
    }
    // Creates `name` (and its folders) under the working folder; its path.
    fs::path touch(const std::string& name) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        testsupport::writeFile(p, "not audio");
        return p;
    }
    fs::path tone(const std::string& name, int hz) {
        const fs::path p = dir / name;
        testsupport::makeTone(p, 10, hz);
        return p;
    }
    DWORD channelState() const { return BASS_ChannelIsActive(form->player().StreamHandle); }

    QApplication& app_ = apptest::app(); // before the working folder, which asks for it
    apptest::WorkDir dir;
    apptest::ErrorCollector errors;
    std::unique_ptr<TForm1> form;
};

TEST_F(DropAndMenu, DroppedTreesArriveInWalkOrderAndItemsInTheDropsOrder) {
    TForm1& f = startShown({QStringLiteral("/music/first.mp3")});
    touch("A/b.ogg");
    touch("A/S/d.wav");
    touch("A/S/c.mp3");
    touch("A/a.mp3");
    touch("B/e.wma");
    touch("B/notes.txt");
    const fs::path note = touch("zz notes.txt");
    // Characters that URLs escape, and a path longer than 510 characters: both
    // arrive whole.
    const fs::path odd = touch("\xC3\x91u #1 100%.mp3");
    const std::string longName(200, 'x');
    const fs::path deep = touch(longName + "/" + longName + "/" + longName + "/end.mp3");
    ASSERT_GT(qpath(deep).size(), 600);
    const QString A = qpath(dir / "A");

    // The folder A of a.mp3, b.ogg and S (c.mp3, d.wav), dropped on the list:
    // grouped by kind, each kind depth first.
    ASSERT_TRUE(dropOn(f.lista_tnt->viewport(), {dir / "A"}));
    QStringList expected{QStringLiteral("/music/first.mp3"), A + "/a.mp3", A + "/S/c.mp3",
                         A + "/b.ogg", A + "/S/d.wav"};
    EXPECT_EQ(entries(), expected);

    // Several items in one drop, on the status panel: each taken whole, in the
    // drop's order (not sorted).
    ASSERT_TRUE(dropOn(f.Panel1, {note, dir / "B", odd, dir / "A" / "S", deep}));
    expected << qpath(note) << qpath(dir / "B" / "e.wma") << qpath(odd) << A + "/S/c.mp3"
             << A + "/S/d.wav" << qpath(deep);
    EXPECT_EQ(entries(), expected);

    // A drop on a list that had entries only appends: nothing starts.
    EXPECT_EQ(f.player().StreamHandle, 0u);
    EXPECT_EQ(f.playlist().CurrentIndex, 0);
    EXPECT_EQ(f.playlist().LastIndex, 10);
    EXPECT_TRUE(waitFor([&] { return f.info_der->text() == QStringLiteral("item 1/11 | vol100"); }))
        << f.info_der->text().toStdString();
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

TEST_F(DropAndMenu, ADropOnAnEmptyPlaylistStartsTheFirstEntryALaterOneOnlyAppends) {
    TForm1& f = startShown();
    // A folder without audio files adds nothing and plays nothing.
    touch("empty/readme.txt");
    touch("empty/deeper/cover.jpg");
    ASSERT_TRUE(dropOn(f.lista_tnt->viewport(), {dir / "empty"}));
    EXPECT_EQ(f.playlist().count(), 0);
    EXPECT_EQ(f.player().StreamHandle, 0u);
    EXPECT_EQ(f.playlist().ItemCounterText, QStringLiteral("0/0"));

    const fs::path first = tone("one.wav", 440), second = tone("two.wav", 660),
                   third = tone("three.wav", 880);
    ASSERT_TRUE(dropOn(f.lista_tnt->viewport(), {first, second}));
    ASSERT_TRUE(apptest::settled(f.player()));
    EXPECT_EQ(entries(), QStringList({qpath(first), qpath(second)}));
    EXPECT_EQ(f.playlist().CurrentIndex, 0);
    EXPECT_EQ(f.playlist().ItemCounterText, QStringLiteral("1/2"));
    EXPECT_EQ(channelState(), DWORD(BASS_ACTIVE_PLAYING));
    const DWORD playing = f.player().StreamHandle;

    // On the window itself, with the list no longer empty: appended, and the
    // entry that plays goes on.
    ASSERT_TRUE(dropOn(&f, {third}));
    EXPECT_EQ(f.playlist().count(), 3);
    EXPECT_EQ(f.playlist().CurrentIndex, 0);
    EXPECT_EQ(f.player().StreamHandle, playing);
    EXPECT_EQ(channelState(), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_TRUE(waitFor([&] { return f.info_der->text() == QStringLiteral("item 1/3 | vol100"); }))
        << f.info_der->text().toStdString();
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

TEST_F(DropAndMenu, ADropOnTheSearchBoxAddsTheFilesAndLeavesTheQueryAlone) {
    TForm1& f = startShown({QStringLiteral("/music/a.mp3")});
    f.jumpToFile().ModoJumpToFile(true);
    ASSERT_TRUE(waitFor([&] { return f.edit_JTF->isVisible(); }));
    QTest::keyClicks(f.edit_JTF, "a");
    const fs::path added = touch("dropped.mp3");
    ASSERT_TRUE(dropOn(f.edit_JTF, {added}));
    EXPECT_EQ(entries(), QStringList({QStringLiteral("/music/a.mp3"), qpath(added)}));
    EXPECT_EQ(f.edit_JTF->text(), QStringLiteral("a"));
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

TEST_F(DropAndMenu, ClipboardAddressesAreTakenWholeOnlyWhenTheyBeginWithHttp) {
    TForm1& f = startShown({QStringLiteral("/music/a.mp3"), QStringLiteral("/music/b.mp3")});
    struct Case {
        QString text;
        bool taken;
    };
    const Case cases[] = {
        {QStringLiteral("http://radio.example/live.mp3"), true},
        {QStringLiteral("HTTP://radio.example/live.mp3"), false},
        {QStringLiteral(" http://radio.example/live.mp3"), false},
        {QStringLiteral("http:/radio.example"), false},
        {QStringLiteral("ftp://radio.example/live.mp3"), false},
        {QStringLiteral("http://"), true},
        {QStringLiteral("http://radio.example/a b  "), true},
        // A line break would split the playlist file at the next load.
        {QStringLiteral("http://radio.example/a\r\nsecond line"), false},
    };
    int count = 2;
    for (const Case& c : cases) {
        QGuiApplication::clipboard()->setText(c.text);
        ASSERT_EQ(QGuiApplication::clipboard()->text(), c.text);
        f.AgregarStream1->trigger();
        if (c.taken) ++count;
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(f.playlist().count(), count);
        if (c.taken) {
            EXPECT_EQ(f.playlist().at(count - 1), c.text);
            // The counter shows at once, without waiting for the status tick.
            EXPECT_EQ(f.info_der->text(), QStringLiteral("item 1/%1 | vol100").arg(count));
        }
    }
    EXPECT_EQ(f.playlist().CurrentIndex, 0);
    EXPECT_EQ(f.player().StreamHandle, 0u); // nothing is played
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

TEST_F(DropAndMenu, DeletingAllItemsEmptiesTheCounterAtOnceAndThePlayingTrackGoesOn) {
    const fs::path first = tone("one.wav", 440), second = tone("two.wav", 660);
    TForm1& f = startShown({qpath(first), qpath(second)});
    f.player().PlayItem(0);
    ASSERT_TRUE(apptest::settled(f.player()));
    ASSERT_EQ(channelState(), DWORD(BASS_ACTIVE_PLAYING));
    const DWORD playing = f.player().StreamHandle;

    f.BorrarItems1->trigger();
    EXPECT_EQ(f.info_der->text(), QStringLiteral("item 0/0 | vol100"));
    EXPECT_EQ(f.playlist().count(), 0);
    EXPECT_EQ(f.playlist().CurrentIndex, -1);
    EXPECT_EQ(f.playlist().LastIndex, -1);
    EXPECT_EQ(f.lista_tnt->model()->rowCount(), 0);
    // The track plays on.
    const QWORD at = BASS_ChannelGetPosition(playing);
    EXPECT_TRUE(waitFor([&] { return BASS_ChannelGetPosition(playing) > at + 44100; }));
    EXPECT_EQ(f.player().StreamHandle, playing);
    EXPECT_EQ(channelState(), DWORD(BASS_ACTIVE_PLAYING));

    // An address added now is no current entry: 0/1.
    QGuiApplication::clipboard()->setText(QStringLiteral("http://radio.example/live"));
    f.AgregarStream1->trigger();
    EXPECT_EQ(f.info_der->text(), QStringLiteral("item 0/1 | vol100"));
    EXPECT_EQ(f.playlist().CurrentIndex, -1);
    EXPECT_EQ(f.player().StreamHandle, playing);
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

TEST_F(DropAndMenu, AVolumeHotkeyShowsTheNewVolumeWithoutWaitingForTheStatusTick) {
    TForm1& f = startShown({QStringLiteral("/music/a.mp3")});
    ASSERT_TRUE(waitFor([&] { return f.info_der->text() == QStringLiteral("item 1/1 | vol100"); }));
    f.StatusTimer->stop(); // only the press itself can refresh the label now
    apptest::shell("xdotool key ctrl+alt+Down");
    EXPECT_TRUE(waitFor([&] { return f.info_der->text() == QStringLiteral("item 1/1 | vol95"); }))
        << f.info_der->text().toStdString();
    EXPECT_EQ(BASS_GetVolume(), 95);
    apptest::shell("xdotool key ctrl+alt+Up ctrl+alt+Up");
    EXPECT_TRUE(waitFor([&] { return f.info_der->text() == QStringLiteral("item 1/1 | vol100"); }))
        << f.info_der->text().toStdString();
    EXPECT_TRUE(errors.reports.isEmpty()) << errors.reports.join('|').toStdString();
}

} // namespace
