// Stream addresses from a loopback HTTP server: each kind reaches its opener (the
// URL opener as UTF-8, the WMA opener as UTF-16 with flags 0), a dead address is
// skipped, and the size comes from the server when there is no file.
#include "audio.h"
#include "fixtures.h"
#include "http_server.h"
#include "player_test.h"

#include <QLocale>

#include <chrono>
#include <thread>

using namespace playbacktest;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

using testsupport::canConnect;

class StreamPlayerTest : public PlayerTest {
protected:
    void TearDown() override { BASS_Free(); }
    testsupport::TempDir dir;
};

TEST_F(StreamPlayerTest, EachKindOfAddressOpensAndPlaysThrough) {
    testsupport::makeSignal(dir / "a.wav", 1, "0.5");
    fs::copy_file(dir / "a.wav", dir / "live"); // no audio ending: kind 0
    testsupport::makeTone(dir / "c.wma", 1);
    testsupport::HttpServer server(dir.path());
    ASSERT_TRUE(canConnect(server.port));
    load({QString::fromStdString(server.url("live")), "http://127.0.0.1:1/refused.mp3",
          QString::fromStdString(server.url("a.wav")),
          QString::fromStdString(server.url("c.wma"))});
    testsupport::useDiskAudio(dir / "out.raw", false);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));

    play(0);
    ASSERT_NE(player.StreamHandle, 0u);
    EXPECT_EQ(player.SizeText, tarvena::formatSizeText(std::int64_t(fs::file_size(dir / "live"))))
        << "the server's size stands in for a file size";
    EXPECT_EQ(player.BitrateText, "1412"); // 176,478 bytes in 1 s

    ASSERT_TRUE(pumpUntil([&] { return trackEnds == 3; }, 20000))
        << trackEnds << " ends, entries started: " << testing::PrintToString(view.selected);
    pumpFor(100);
    EXPECT_EQ(view.selected, (std::vector<int>{0, 2, 3})) << "the refused address was skipped";
    EXPECT_EQ(view.info.back(), "<info>");
    EXPECT_TRUE(view.errors.empty());

    BASS_Free();
    const std::vector<std::int16_t> s = testsupport::readS16(dir / "out.raw");
    long half = 0;
    for (std::size_t i = 0; i < s.size(); i += 2)
        half += s[i] == 16384;
    EXPECT_EQ(half, 2 * 44100) << "both WAV addresses played whole";
}

} // namespace
