// Resuming: the state file's form and the damage it survives, and a player
// that starts the stored entry at its stored position once, and long entries
// at their own positions whenever they are opened again.
#include "resume.h"

#include "audio.h"
#include "fixtures.h"
#include "player_test.h"

#include <QFile>

using namespace playbacktest;
using tarvena::decodeResumeState;
using tarvena::encodeResumeState;
using tarvena::ResumeKeeper;
using tarvena::ResumeState;

namespace {

TEST(ResumeStateFile, RoundTripsAndRefusesWhatIsDamagedOrForeign) {
    ResumeState state;
    state.entry = QString::fromUtf8("/m/Ñandú\t=x.flac");
    state.seconds = 13.25;
    state.paused = true;
    state.longEntries[QStringLiteral("/books/a.m4b")] = 3723.5;
    state.longEntries[QStringLiteral("http://r/pod.mp3")] = 1500;
    const QByteArray bytes = encodeResumeState(state);
    const auto back = decodeResumeState(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entry, state.entry);
    EXPECT_DOUBLE_EQ(back->seconds, 13.25);
    EXPECT_TRUE(back->paused);
    EXPECT_EQ(back->longEntries, state.longEntries);
    ASSERT_TRUE(decodeResumeState("tarvena state 1\n"));
    EXPECT_TRUE(decodeResumeState("tarvena state 1\n")->entry.isEmpty());

    const QByteArray damaged[] = {
        "",
        "tarvena state 1", // cut before its line ended
        bytes.left(bytes.size() - 5),
        "tarvena state 2\ncurrent\t0\t1000\t/a.mp3\n",
        "[main]\nvolume=100\n",
        "tarvena state 1\ncurrent\t2\t1000\t/a.mp3\n",
        "tarvena state 1\ncurrent\t0\t-1000\t/a.mp3\n",
        "tarvena state 1\ncurrent\t0\t1e3\t/a.mp3\n",
        "tarvena state 1\ncurrent\t0\t1000\t\n",
        "tarvena state 1\ncurrent\t0\t1000\n",
        "tarvena state 1\nlong\t99999999999999999999\t/a.mp3\n",
        "tarvena state 1\nwhatever\t1\n",
        "tarvena state 1\r\ncurrent\t0\t1000\t/a.mp3\r\n",
        QByteArray("tarvena state 1\ncurrent\t0\t1000\t/a\xff.mp3\n"),
        QByteArray("tarvena state 1\ncurrent\t0\t1000\t/a") + '\0' + ".mp3\n",
    };
    for (const QByteArray& d : damaged)
        EXPECT_FALSE(decodeResumeState(d)) << d.toStdString();
}

class ResumeTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        testsupport::useDiskAudio(dir / "out.raw");
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    }
    void TearDown() override { BASS_Free(); }
    QString file(const char* name) const { return QString::fromStdString((dir / name).string()); }
    double position() const {
        const HSTREAM h = player.StreamHandle;
        return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h));
    }
    // A 21-minute file, small as 8 kHz 8-bit mono.
    QString longFile(const char* name) {
        testsupport::encode("-f lavfi -i sine=frequency=300:sample_rate=8000:duration=1260",
                            dir / name, "-c:a pcm_u8");
        return file(name);
    }

    testsupport::TempDir dir;
    QString statePath = file("state/tarvena/state");
};

TEST_F(ResumeTest, TheStoredEntryStartsAtItsPositionOnceThenAtItsStart) {
    testsupport::makeTone(dir / "a.wav", 30);
    testsupport::makeTone(dir / "b.wav", 30);
    load({file("a.wav"), file("b.wav")});
    {
        ResumeKeeper keeper(player, statePath);
        EXPECT_EQ(keeper.load(), "") << "no state file yet";
        play(1);
        ASSERT_TRUE(BASS_ChannelSetPosition(player.StreamHandle,
                                            BASS_ChannelSeconds2Bytes(player.StreamHandle, 13)));
        keeper.saveNow(); // as at exit
    }
    player.TarvenaDetener();

    ResumeKeeper keeper(player, statePath);
    EXPECT_EQ(keeper.load(), file("b.wav"));
    play(1);
    EXPECT_NEAR(position(), 13, 0.3);
    play(1); // played again: from the start
    EXPECT_LT(position(), 0.3);

    // A first play of another entry spends the stored position.
    ResumeKeeper again(player, statePath);
    ASSERT_EQ(again.load(), file("b.wav"));
    play(0);
    play(1);
    EXPECT_LT(position(), 0.3);
}

TEST_F(ResumeTest, LongEntriesKeepTheirOwnPositionsUntilPlayedToTheEnd) {
    const QString book = longFile("book.wav"), other = longFile("other.wav");
    testsupport::makeTone(dir / "short.wav", 30);
    load({book, other, file("short.wav")});
    ResumeKeeper keeper(player, statePath);
    keeper.load();
    auto seekTo = [&](double s) {
        ASSERT_TRUE(BASS_ChannelSetPosition(player.StreamHandle,
                                            BASS_ChannelSeconds2Bytes(player.StreamHandle, s)));
    };
    play(0);
    seekTo(600);
    play(1);
    seekTo(900);
    play(2);
    seekTo(20); // a short entry keeps no position of its own
    play(0);
    EXPECT_NEAR(position(), 600, 0.3);
    play(1);
    EXPECT_NEAR(position(), 900, 0.3);
    play(2);
    EXPECT_LT(position(), 0.3);
    play(1);
    EXPECT_NEAR(position(), 900, 0.3);
    play(1); // played again while open: from its start
    EXPECT_LT(position(), 0.3);

    // The book played to its end forgets its position; the next entry starts.
    play(0);
    seekTo(1259.5);
    ASSERT_TRUE(pumpUntil([&] { return playlist.CurrentIndex == 1; }, 5000));
    // The hand-over at the end is a change of entry: the state file names the next one.
    EXPECT_TRUE(pumpUntil(
        [&] {
            QFile f(statePath);
            return f.open(QIODevice::ReadOnly) &&
                   decodeResumeState(f.readAll()).value_or(ResumeState{}).entry == other;
        },
        5000));
    keeper.saveNow();
    EXPECT_EQ(keeper.state().longEntries.count(book), 0u);

    ResumeKeeper later(player, statePath);
    later.load();
    EXPECT_EQ(later.state().longEntries.count(book), 0u);
    EXPECT_EQ(later.state().longEntries.count(other), 1u);
    play(0);
    EXPECT_LT(position(), 0.3);
}

} // namespace
