// A channel driven by hand: the test is the mixer, so a pass can be placed
// exactly (no device, no timing).
#include "channel.h"
#include "engine_test.h"

using namespace enginetest;

namespace {

// Mixes one pass of `frames`; returns how many of them carried sound, and
// whether the channel ended in it.
std::pair<long, bool> pass(Channel& c, std::size_t frames = 1024) {
    std::vector<float> acc(frames * 2, 0.0f);
    bool ended = c.mix(acc.data(), frames);
    long sound = 0;
    for (std::size_t i = 0; i < frames; ++i)
        sound += acc[2 * i] != 0.0f;
    return {sound, ended};
}

// The seek comes while the last frames are in the ring and before the
// decoder has seen it: the end must not win (the next entry would start).
TEST(ChannelTest, SeekAskedBeforeTheLastPassWinsOverTheEnd) {
    testsupport::TempDir dir;
    testsupport::makeSignal(dir / "dc.wav", 0.1, "0.5"); // 4410 frames
    auto source =
        Source::open("file:" + (dir / "dc.wav").string(), Source::Kind::LocalFile, 44100, nullptr);
    ASSERT_TRUE(source);
    Channel c(std::move(source), 8192, 44100);
    ASSERT_TRUE(c.prebuffer(8192)); // all of it: the end is known
    ASSERT_TRUE(c.play());
    const std::uint64_t underruns = Channel::underruns();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(pass(c), std::make_pair(1024L, false));
    ASSERT_TRUE(c.seek(0));
    EXPECT_EQ(pass(c), std::make_pair(314L, false)); // the last frames, and no end
    EXPECT_EQ(c.state(), Channel::Playing);
    EXPECT_EQ(Channel::underruns(), underruns); // neither the end nor a seek is a drop-out

    c.startDecoder(); // now the seek is carried out: the whole file plays again
    long sound = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!ended && std::chrono::steady_clock::now() < until) {
        if (!c.decodedAhead(1024)) {
            pass(c, 0); // takes up the seek, as the mixer does
            std::this_thread::yield();
            continue;
        }
        auto [n, end] = pass(c);
        sound += n;
        ended = end;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(sound, 4410);
    EXPECT_EQ(c.state(), Channel::Ended);
    c.stopDecoder();
}

// A ring that runs dry before the end is a drop-out, counted once a pass.
TEST(ChannelTest, PassesShortOfDataBeforeTheEndAreUnderruns) {
    testsupport::TempDir dir;
    testsupport::makeSignal(dir / "dc.wav", 1, "0.5");
    auto source =
        Source::open("file:" + (dir / "dc.wav").string(), Source::Kind::LocalFile, 44100, nullptr);
    ASSERT_TRUE(source);
    Channel c(std::move(source), 4096, 44100);
    ASSERT_TRUE(c.prebuffer(2048));
    ASSERT_TRUE(c.play());
    const std::uint64_t underruns = Channel::underruns();
    EXPECT_EQ(pass(c, 1024).first, 1024);
    EXPECT_EQ(Channel::underruns(), underruns);
    EXPECT_EQ(pass(c, 2048).first, 1024); // no decoder thread: nothing more comes
    EXPECT_EQ(pass(c, 1024).first, 0);
    EXPECT_EQ(Channel::underruns(), underruns + 2);
}

// An output that writes its queue again goes back to a block and mixes from
// the state the channel had there. Going back to the very block that took up
// a seek takes the seek up again, which must find the sought frames still in
// the ring, though the decoder has filled the ring since.
TEST(ChannelTest, ABlockThatTookASeekMixesTheSoughtFramesAgain) {
    testsupport::TempDir dir;
    testsupport::writeNumbered(dir / "n.wav", 10 * 44100);
    auto source =
        Source::open("file:" + (dir / "n.wav").string(), Source::Kind::LocalFile, 44100, nullptr);
    ASSERT_TRUE(source);
    constexpr std::size_t kRing = 32768;
    Channel c(std::move(source), kRing, 44100);
    ASSERT_TRUE(c.prebuffer(8192));
    c.startDecoder();
    ASSERT_TRUE(c.play());
    std::vector<float> acc(2 * 256);
    // The number the block's first frame carries.
    auto mixBlock = [&](std::uint64_t block) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        c.mixBlock(acc.data(), 256, block);
        return testsupport::frameNumber(static_cast<int>(acc[0]), static_cast<int>(acc[1]));
    };
    std::uint64_t block = 0;
    for (; block < 4; ++block)
        ASSERT_EQ(mixBlock(block), static_cast<long>(block * 256 + 1));

    const long target = 5 * 44100;
    ASSERT_TRUE(c.seek(target));
    std::uint64_t took = Channel::kNoBlock; // the first block past the old frames
    long first = 0;
    for (int i = 0; i < 2000 && first != target + 1; ++i, ++block) {
        first = mixBlock(block);
        if (took == Channel::kNoBlock && (first == 0 || first > target)) took = block;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(first, target + 1);
    // The decoder fills the ring over the frames already mixed.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!c.decodedAhead(kRing) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(c.decodedAhead(kRing));

    c.rewind(took);
    EXPECT_EQ(mixBlock(took), target + 1);
    EXPECT_EQ(mixBlock(took + 1), target + 257);
    c.stopDecoder();
}

} // namespace
