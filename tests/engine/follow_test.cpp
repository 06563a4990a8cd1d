// A channel queued to follow another: its first frame comes right after the
// other's last, in the same pass, and the link goes with whatever changes
// what comes next.
#include "channel.h"
#include "engine_test.h"
#include "mixer.h"

#include <cmath>

using namespace enginetest;

namespace {

// A 441 Hz tone: a period of exactly 100 frames at 44.1 kHz.
std::pair<int, int> tone(std::uint32_t n) {
    const int v = static_cast<int>(std::lrint(12000 * std::sin(2 * M_PI * (n % 100) / 100.0)));
    return {v, -v};
}

// The tone cut in two at a frame inside a mixer block and an output pass.
constexpr std::uint32_t kCut = 22050 + 77;
constexpr std::uint32_t kRest = 13000;

class FollowTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        testsupport::writeWav(dir / "a.wav", kCut, tone);
        testsupport::writeWav(dir / "b.wav", kRest, [](std::uint32_t n) { return tone(kCut + n); });
    }
};

// The junction inside a pass, and at the very end of one (the end is then
// found in the next pass, which the follower fills from its start).
TEST_F(FollowTest, TheFollowerStartsAtTheNextFrameAndCountsFromItsOwnStart) {
    for (const std::uint32_t first : {24255u, kCut}) {
        SCOPED_TRACE(first);
        SteppedOutput output;
        SteppedOutput::install(&output);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        EndLog::get().count = 0;
        const HSTREAM a = openFile(dir / "a.wav");
        const HSTREAM b = openFile(dir / "b.wav");
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        ASSERT_TRUE(BASS_ChannelSetNext(a, b));
        ASSERT_NE(BASS_ChannelSetSync(a, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
        ASSERT_TRUE(BASS_ChannelPlay(a, 0));
        ASSERT_TRUE(output.consume(first));
        ASSERT_TRUE(output.consume(100));
        ASSERT_TRUE(EndLog::get().waitFor(1, 5s));
        EXPECT_EQ(EndLog::get().channel, a);
        EXPECT_EQ(BASS_ChannelIsActive(b), BASS_ACTIVE_PLAYING);
        EXPECT_EQ(BASS_ChannelGetPosition(b), (first + 100 - kCut) * 4);
        ASSERT_TRUE(output.consume(17640));
        EXPECT_EQ(BASS_ChannelIsActive(b), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(EndLog::get().ends(), 1); // b had no sync: a's callback only

        const std::vector<std::int16_t> all = output.samples();
        ASSERT_GE(all.size(), 2u * (kCut + kRest));
        for (std::uint32_t n = 0; n < kCut + kRest; ++n) {
            const auto [l, r] = tone(n);
            ASSERT_EQ(all[2 * n], l) << "frame " << n;
            ASSERT_EQ(all[2 * n + 1], r) << "frame " << n;
        }
        EXPECT_EQ(all[2 * (kCut + kRest)], 0); // and nothing after it
        BASS_Free();
    }
}

// Whatever drops the link leaves the follower stopped and unheard after the
// first channel's end.
TEST_F(FollowTest, ADroppedLinkPlaysNothingAfterTheEnd) {
    struct Case {
        const char* what;
        std::function<void(HSTREAM a, HSTREAM b)> drop;
    };
    const Case cases[] = {
        {"cleared", [](HSTREAM a, HSTREAM) { EXPECT_TRUE(BASS_ChannelSetNext(a, 0)); }},
        {"follower freed", [](HSTREAM, HSTREAM b) { EXPECT_TRUE(BASS_StreamFree(b)); }},
        {"first sought",
         [](HSTREAM a, HSTREAM) { EXPECT_TRUE(BASS_ChannelSetPosition(a, 20000u * 4)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SteppedOutput output;
        SteppedOutput::install(&output);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        const HSTREAM a = openFile(dir / "a.wav");
        const HSTREAM b = openFile(dir / "b.wav");
        ASSERT_TRUE(BASS_ChannelSetNext(a, b));
        ASSERT_TRUE(BASS_ChannelPlay(a, 0));
        ASSERT_TRUE(output.consume(4410));
        c.drop(a, b);
        ASSERT_TRUE(output.consume(26460));
        EXPECT_EQ(BASS_ChannelIsActive(a), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(BASS_ChannelIsActive(b), BASS_ACTIVE_STOPPED);
        BASS_Free();
        const std::vector<int> left = output.left();
        const auto lastSound = std::find_if(left.rbegin(), left.rend(), [](int v) { return v; });
        EXPECT_LE(left.rend() - lastSound, static_cast<long>(kCut)); // nothing of b
    }
}

TEST_F(FollowTest, ALinkIsRefusedWhereNothingWouldStartIt) {
    startStepped();
    const HSTREAM a = openFile(dir / "a.wav");
    const HSTREAM b = openFile(dir / "b.wav");
    EXPECT_FALSE(BASS_ChannelSetNext(a, a));
    EXPECT_FALSE(BASS_ChannelSetNext(a, 9999));
    ASSERT_TRUE(BASS_ChannelPlay(b, 0));
    EXPECT_FALSE(BASS_ChannelSetNext(a, b)); // b plays already
    ASSERT_TRUE(BASS_ChannelStop(b));
    ASSERT_TRUE(BASS_ChannelPlay(a, 0));
    play(0.6);
    EXPECT_FALSE(BASS_ChannelSetNext(a, b)); // a has ended
}

// An output that queues ahead mixes blocks again from a block after the
// junction (never before the block a channel ended in): both channels must
// come back to where that block started.
TEST(FollowRewindTest, BlocksAfterTheJunctionMixAgainAlike) {
    testsupport::TempDir dir;
    testsupport::writeWav(dir / "a.wav", kCut, tone);
    testsupport::writeWav(dir / "b.wav", kRest, [](std::uint32_t n) { return tone(kCut + n); });
    auto open = [&](const char* name) {
        auto source =
            Source::open("file:" + (dir / name).string(), Source::Kind::LocalFile, 44100, nullptr);
        EXPECT_TRUE(source);
        auto c = std::make_unique<Channel>(std::move(source), 32768, 44100);
        EXPECT_TRUE(c->prebuffer(8192));
        c->startDecoder();
        EXPECT_TRUE(mixer::add(c.get()));
        return c;
    };
    auto a = open("a.wav");
    auto b = open("b.wav");
    a->setFollower(b.get());
    ASSERT_TRUE(a->play());

    constexpr std::size_t kBlock = mixer::kBlockFrames;
    const std::uint64_t junction = kCut / kBlock;
    std::vector<std::int16_t> out((junction + 8) * kBlock * 2);
    auto mixBlock = [&](std::uint64_t block) {
        while (!mixer::decodedAhead(kBlock))
            std::this_thread::yield();
        bool ended = false;
        mixer::mixBlock(&out[block * kBlock * 2], block, ended);
        return ended;
    };
    for (std::uint64_t block = 0; block < junction + 8; ++block)
        EXPECT_EQ(mixBlock(block), block == junction) << "block " << block;
    const std::vector<std::int16_t> first = out;
    EXPECT_EQ(b->position(), (junction + 8) * kBlock - kCut);

    mixer::rewindTo(junction + 1);
    std::fill(out.begin() + (junction + 1) * kBlock * 2, out.end(), 0);
    for (std::uint64_t block = junction + 1; block < junction + 8; ++block)
        EXPECT_FALSE(mixBlock(block));
    EXPECT_EQ(out, first);
    for (std::uint32_t n = 0; n < out.size() / 2; ++n)
        ASSERT_EQ(out[2 * n], tone(n).first) << "frame " << n;
    EXPECT_EQ(a->state(), Channel::Ended);
    EXPECT_EQ(b->position(), (junction + 8) * kBlock - kCut);

    mixer::remove(a.get());
    mixer::remove(b.get());
}

} // namespace
