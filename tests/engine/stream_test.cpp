// Stream addresses against loopback servers: one that serves files, one that
// accepts and never answers, one that stops sending halfway, one that trickles.
#include "engine_test.h"
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>

using namespace enginetest;

namespace {

using testsupport::HttpServer;
using testsupport::Listener;

// Opens `url` as a stream; the handle (0 when refused) and how long it took.
std::pair<HSTREAM, double> timedOpen(const std::string& url) {
    const auto t0 = std::chrono::steady_clock::now();
    const HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    return {h, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

TEST_F(EngineTest, PlaysAnMp3FromAnHttpServer) {
    testsupport::makeTone(dir / "tone.mp3", 1);
    HttpServer server(dir.path());
    start();
    HSTREAM h = BASS_StreamCreateURL(server.url("tone.mp3").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_END), fs::file_size(dir / "tone.mp3"));
    EXPECT_NEAR(seconds(h, BASS_ChannelGetLength(h)), 1.0, 0.1);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    ASSERT_TRUE(EndLog::get().waitFor(1, 5s));
    // The WMA opener takes stream addresses as UTF-16 text (flags 0).
    std::string url = server.url("tone.mp3");
    std::u16string wide(url.begin(), url.end());
    HSTREAM viaWma = BASS_WMA_StreamCreateFile(0, wide.c_str(), 0, 0, 0);
    EXPECT_NE(viaWma, 0u);
    EXPECT_NE(viaWma, h);
    std::vector<int> left = finish();
    long loud = std::count_if(left.begin(), left.end(), [](int v) { return std::abs(v) > 3500; });
    EXPECT_GT(loud,
              8820); // the tone (amplitude 4096) played: a third of a sine lies near its peaks
}

// Stream addresses are told by their scheme in any letter case; FFmpeg's
// protocol names are lower case.
TEST_F(EngineTest, PlaysAnUpperCaseHttpAddress) {
    testsupport::makeTone(dir / "tone.mp3", 0.5);
    HttpServer server(dir.path());
    start();
    std::string url = "HTTP://127.0.0.1:" + std::to_string(server.port) + "/tone.mp3";
    HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    ASSERT_TRUE(EndLog::get().waitFor(1, 5s));
    std::u16string wide(url.begin(), url.end());
    wide.replace(0, 4, u"hTtP");
    EXPECT_NE(BASS_WMA_StreamCreateFile(0, wide.c_str(), 0, 0, 0), 0u);
    std::vector<int> left = finish();
    long loud = std::count_if(left.begin(), left.end(), [](int v) { return std::abs(v) > 3500; });
    EXPECT_GT(loud, 4410); // the tone played
}

// "mms" goes to FFmpeg as mmsh (MMS over HTTP): the server sees an HTTP
// request from a Windows Media client; nothing answers, so the open gives up
// within the deadline.
TEST_F(EngineTest, MmsAddressIsTriedAsMmsh) {
    Listener silent;
    std::string request;
    std::atomic<bool> done{false};
    std::thread server([&] {
        pollfd waiting{silent.fd, POLLIN, 0};
        if (poll(&waiting, 1, 8000) != 1) return; // nobody came
        int c = accept(silent.fd, nullptr, nullptr);
        char buf[2048];
        ssize_t n = read(c, buf, sizeof buf);
        if (n > 0) request.assign(buf, static_cast<std::size_t>(n));
        while (!done) // accepts, never answers
            std::this_thread::sleep_for(20ms);
        close(c);
    });
    start();
    std::string url = "MMS://127.0.0.1:" + std::to_string(silent.port) + "/live";
    const auto [h, took] = timedOpen(url);
    EXPECT_EQ(h, 0u);
    EXPECT_LT(took, 8.0);
    done = true;
    server.join();
    EXPECT_EQ(request.rfind("GET /live HTTP/1.", 0), 0u) << request;
    EXPECT_NE(request.find("NSPlayer"), std::string::npos) << request;
}

class SilentServerTest : public EngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SilentServerTest, GivesUpWithinTheDeadline) {
    Listener silent;
    start();
    std::string url =
        std::string(GetParam()) + "://127.0.0.1:" + std::to_string(silent.port) + "/a";
    const auto [h, took] = timedOpen(url);
    EXPECT_EQ(h, 0u);
    EXPECT_LT(took, 8.0);
    EXPECT_GT(took, 3.0); // it did wait for an answer
}

// mmsh ignores FFmpeg's timeout options; only the interrupt deadline stops it.
INSTANTIATE_TEST_SUITE_P(Protocols, SilentServerTest, ::testing::Values("http", "mmsh"));

TEST_F(EngineTest, StreamThatStopsSendingEndsAfterTheDeadline) {
    testsupport::makeTone(dir / "tone.mp3", 1);
    std::string body = testsupport::readFile(dir / "tone.mp3");
    Listener listener;
    std::atomic<bool> done{false};
    std::thread server([&] {
        int c = accept(listener.fd, nullptr, nullptr);
        std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
        std::string half = head + body.substr(0, body.size() / 2);
        if (write(c, half.data(), half.size()) < 0) ADD_FAILURE() << "write";
        while (!done)
            std::this_thread::sleep_for(20ms); // then silence
        close(c);
    });
    start();
    std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/live";
    HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_END), 0u); // size unknown
    EXPECT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    EXPECT_TRUE(EndLog::get().waitFor(1, 9s));
    done = true;
    server.join();
}

// A server that sends 2 s of sound at once (enough for FFmpeg to size the
// stream up), then three MP3 frames (78 ms) every 3.5 s: more than the
// demuxer reads for one packet, so every packet arrives within the read
// deadline and only a limit on the open as a whole keeps it from holding the
// caller while the 2.5 s prebuffer fills.
TEST_F(EngineTest, TricklingServerHoldsTheOpenAtMostTenSeconds) {
    testsupport::makeTone(dir / "tone.mp3", 5, 440, "-c:a libmp3lame -b:a 128k");
    const std::string body = testsupport::readFile(dir / "tone.mp3");
    constexpr std::size_t kFirstPart = 32000, kChunk = 3 * 418;
    Listener listener;
    std::atomic<bool> done{false};
    std::atomic<int> trickled{0};
    std::thread server([&] {
        pollfd waiting{listener.fd, POLLIN, 0};
        if (poll(&waiting, 1, 5000) != 1) return;
        int c = accept(listener.fd, nullptr, nullptr);
        std::string first =
            "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body.substr(0, kFirstPart);
        bool ok = write(c, first.data(), first.size()) > 0;
        // On a fixed schedule: short sleeps that each wake late must not add up.
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = kFirstPart; ok && at < body.size(); at += kChunk) {
            next += 3500ms;
            while (!done && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(20ms);
            if (done) break;
            ok = write(c, body.data() + at, std::min(kChunk, body.size() - at)) > 0;
            trickled += ok;
        }
        close(c);
    });
    start();
    BASS_SetConfig(BASS_CONFIG_BUFFER, 5000);
    std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/live";
    const auto [h, took] = timedOpen(url);
    done = true;
    server.join();
    BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
    std::printf("trickling server: the open gave up after %.2f s (%d pieces trickled)\n", took,
                trickled.load());
    EXPECT_EQ(h, 0u);
    EXPECT_GE(trickled, 1) << "the server trickled past the read deadline";
    EXPECT_GT(took, 9.0);
    EXPECT_LT(took, 11.5);
}

// A server that sends three MP3 frames and then nothing: the read deadline cuts
// FFmpeg's analysis of the stream, and the open fails rather than taking the
// scrap it has for a stream that "plays" 78 ms and ends.
TEST_F(EngineTest, AServerThatStallsWhileTheStreamIsAnalysedIsRefused) {
    testsupport::makeTone(dir / "tone.mp3", 1, 440, "-c:a libmp3lame -b:a 128k");
    const std::string body = testsupport::readFile(dir / "tone.mp3");
    Listener listener;
    std::atomic<bool> done{false};
    std::thread server([&] {
        pollfd waiting{listener.fd, POLLIN, 0};
        if (poll(&waiting, 1, 5000) != 1) return;
        int c = accept(listener.fd, nullptr, nullptr);
        std::string head =
            "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body.substr(0, 3 * 418);
        if (write(c, head.data(), head.size()) < 0) ADD_FAILURE() << "write";
        while (!done)
            std::this_thread::sleep_for(20ms);
        close(c);
    });
    start();
    std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/live";
    const auto [h, took] = timedOpen(url);
    done = true;
    server.join();
    EXPECT_EQ(h, 0u);
    EXPECT_LT(took, 11.5);
}

TEST_F(EngineTest, StreamAddressesNeverReachLocalFiles) {
    fs::path mp3 = dir / "tone.mp3";
    testsupport::makeTone(mp3, 0.3);
    start();
    ASSERT_NE(openFile(mp3), 0u); // the file itself is fine
    for (std::string url : {"file:" + mp3.string(), "file://" + mp3.string(), mp3.string(),
                            "subfile,,start,0,end,0,,:" + mp3.string()}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr), 0u);
        std::u16string wide(url.begin(), url.end());
        EXPECT_EQ(BASS_WMA_StreamCreateFile(0, wide.c_str(), 0, 0, 0), 0u);
    }
}

} // namespace
