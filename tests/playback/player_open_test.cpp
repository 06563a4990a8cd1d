// Opening on the worker: PlayItem returns at once whatever the entry, a later
// command supersedes an open under way and its channel is never heard, and
// entries that cannot be opened are passed over in order while nothing the
// user sees changes until one has opened.
#include "audio.h"
#include "fixtures.h"
#include "http_server.h"
#include "player_test.h"

#include <QElapsedTimer>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

using namespace playbacktest;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr int kHalf = 16384;   // a DC level of 0.5
constexpr int kQuarter = 8192; // 0.25

class OpenPlayerTest : public PlayerTest {
protected:
    void TearDown() override { BASS_Free(); }
    void start(bool realTime) {
        testsupport::useDiskAudio(out, realTime);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    }
    QString signal(const char* name, double seconds, const std::string& expr) {
        testsupport::makeSignal(dir / name, seconds, expr);
        return QString::fromStdString((dir / name).string());
    }
    // A radio that takes the connection and never answers.
    static QString deadRadio(const testsupport::Listener& server) {
        return QStringLiteral("http://127.0.0.1:%1/live.mp3").arg(server.port);
    }
    // Asks for entry `index`; how long the UI thread was held.
    qint64 ask(int index) {
        QElapsedTimer t;
        t.start();
        player.PlayItem(index);
        return t.elapsed();
    }

    testsupport::TempDir dir;
    fs::path out = dir / "out.raw";
};

// Whether someone connected to `server` (a connection waits in its backlog).
bool connectedTo(const testsupport::Listener& server) {
    pollfd p{server.fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST_F(OpenPlayerTest, ACommandGivenWhileAnOpenIsUnderWaySupersedesIt) {
    struct Case {
        const char* command;
        std::function<void()> run;
        int current;               // CurrentIndex afterwards
        std::vector<int> selected; // what the view selected, in order
        const char* info;          // how the left status label begins; nullptr: as before the open
    };
    const Case cases[] = {
        {"another entry", [this] { player.PlayItem(2); }, 2, {0, 2}, "0:00 / 0:20"},
        {"stop", [this] { player.TarvenaDetener(); }, 0, {0}, "<info>"},
        {"a cleared list", [this] { player.cancelOpen(); }, 0, {0}, nullptr},
    };
    start(true);
    const QString a = signal("a.wav", 20, "0.5"), b = signal("b.wav", 20, "0.25");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        testsupport::Listener radio;
        playlist.clear();
        view = RecordingView{};
        load({a, deadRadio(radio), b});
        play(0);
        const HSTREAM first = player.StreamHandle;
        const QString playing = view.info.back();

        EXPECT_LT(ask(1), 50) << "the UI thread does not wait for the radio";
        EXPECT_TRUE(player.opening());
        EXPECT_EQ(BASS_ChannelIsActive(first), BASS_ACTIVE_STOPPED) << "released at once";
        ASSERT_TRUE(pumpUntil([&] { return connectedTo(radio); }, 3000));
        ASSERT_TRUE(
            pumpUntil([&] { return view.info.back() == "opening " + deadRadio(radio); }, 2000))
            << "the status line shows the open under way";
        EXPECT_EQ(playlist.CurrentIndex, 0);
        EXPECT_EQ(playlist.ItemCounterText, "1/3");
        EXPECT_EQ(view.selected, std::vector<int>{0});

        c.run();
        settle(player);
        pumpFor(300); // a late answer of the radio would come now
        EXPECT_EQ(playlist.CurrentIndex, c.current);
        EXPECT_EQ(view.selected, c.selected);
        if (c.info)
            EXPECT_TRUE(view.info.back().startsWith(c.info)) << view.info.back().toStdString();
        else
            EXPECT_EQ(view.info.back(), playing) << "a dropped open puts back the status line";
        EXPECT_TRUE(view.errors.empty());
        player.TarvenaDetener();
    }
}

// The worker opened the entry and handed it over, but a later command came
// first: that channel is released without a sample of it being heard.
TEST_F(OpenPlayerTest, AChannelOpenedForASupersededOpenIsNeverHeard) {
    load({signal("a.wav", 0.5, "0.5"), signal("b.wav", 0.5, "0.25")});
    start(false);
    player.PlayItem(0);
    std::this_thread::sleep_for(500ms); // opened meanwhile; the event loop has not run
    play(1);
    ASSERT_TRUE(pumpUntil([&] { return trackEnds == 1; }, 10000));
    pumpFor(100);
    EXPECT_EQ(view.selected, std::vector<int>{1});
    EXPECT_EQ(playlist.CurrentIndex, 1);

    BASS_Free();
    const std::vector<int> left = testsupport::readLeft(out);
    EXPECT_EQ(std::count(left.begin(), left.end(), kHalf), 0) << "the superseded entry was heard";
    EXPECT_EQ(std::count(left.begin(), left.end(), kQuarter), 22050);
}

// Entries that cannot be opened (a radio that never answers, a missing file,
// no audio ending, a damaged file) are passed over in order; the current
// entry, selection, counter and status change only when one opens, and an
// open that reaches the end of the list changes nothing but what it released.
TEST_F(OpenPlayerTest, EntriesThatCannotBeOpenedArePassedOverInOrder) {
    testsupport::Listener radio, lastRadio;
    testsupport::writeFile(dir / "damaged.wav", "RIFF and then no WAVE at all");
    const QString b = signal("b.wav", 30, "0.25");
    load({signal("a.wav", 30, "0.5"), deadRadio(radio), "/no/such/file.mp3", "notes.txt",
          QString::fromStdString((dir / "damaged.wav").string()), b, deadRadio(lastRadio)});
    start(true);
    play(0);

    EXPECT_LT(ask(1), 50);
    ASSERT_TRUE(pumpUntil([&] { return connectedTo(radio); }, 3000));
    EXPECT_FALSE(connectedTo(lastRadio)) << "in order";
    ASSERT_TRUE(pumpUntil([&] { return !player.opening(); }, 20000));
    EXPECT_EQ(playlist.CurrentIndex, 5);
    EXPECT_EQ(view.selected, (std::vector<int>{0, 5}));
    EXPECT_EQ(playlist.ItemCounterText, "6/7");
    EXPECT_EQ(view.trayHints.back(), "tarvena 1.40 - by Dovrel [engine:bass.dll]\r\n" + b);
    EXPECT_FALSE(connectedTo(lastRadio)) << "nothing was tried past the one that opened";

    // The last entry never answers: after it, nothing plays and nothing else changes.
    const QString playing = view.info.back();
    const HSTREAM released = player.StreamHandle;
    EXPECT_LT(ask(6), 50);
    ASSERT_TRUE(pumpUntil([&] { return !player.opening(); }, 20000));
    EXPECT_TRUE(connectedTo(lastRadio));
    EXPECT_EQ(player.StreamHandle, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(released), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(playlist.CurrentIndex, 5);
    EXPECT_EQ(playlist.ItemCounterText, "6/7");
    EXPECT_EQ(view.selected, (std::vector<int>{0, 5}));
    EXPECT_EQ(view.info.back(), playing);
    EXPECT_TRUE(view.errors.empty());
}

TEST_F(OpenPlayerTest, APlayerGoingAwayDuringASlowOpenEndsAtOnce) {
    testsupport::Listener radio;
    start(true);
    QElapsedTimer t;
    {
        tarvena::Playlist list;
        RecordingView v;
        tarvena::Player gone(list, v);
        list.append(deadRadio(radio));
        list.CheckIndice();
        gone.PlayItem(0);
        ASSERT_TRUE(pumpUntil([&] { return connectedTo(radio); }, 3000));
        t.start();
    }
    EXPECT_LT(t.elapsed(), 500) << "the open was cancelled, not waited out";
}

} // namespace
