// Stream addresses from a loopback HTTP server: each kind reaches its opener (the
// URL opener as UTF-8, the WMA opener as UTF-16 with flags 0), a dead address is
// skipped, and the size comes from the server when there is no file.
#include "audio.h"
#include "fixtures.h"
#include "player_test.h"

#include <QLocale>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace playbacktest;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool canConnect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// python3's http.server serving `root` on 127.0.0.1.
struct HttpServer {
    int port = freePort();
    pid_t pid = -1;
    explicit HttpServer(const fs::path& root) {
        pid = fork();
        if (pid == 0) {
            execlp("python3", "python3", "-m", "http.server", std::to_string(port).c_str(),
                   "--bind", "127.0.0.1", "--directory", root.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !canConnect(port); ++i)
            std::this_thread::sleep_for(50ms);
    }
    ~HttpServer() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    QString url(const char* scheme, const char* name) const {
        return QStringLiteral("%1://127.0.0.1:%2/%3").arg(scheme).arg(port).arg(name);
    }
};

class StreamPlayerTest : public PlayerTest {
protected:
    void TearDown() override { BASS_Free(); }
    testsupport::TempDir dir;
};

TEST_F(StreamPlayerTest, EachKindOfAddressOpensAndPlaysThrough) {
    testsupport::makeSignal(dir / "a.wav", 1, "0.5");
    fs::copy_file(dir / "a.wav", dir / "live"); // no audio ending: kind 0
    testsupport::makeTone(dir / "c.wma", 1);
    HttpServer server(dir.path());
    ASSERT_TRUE(canConnect(server.port));
    load({server.url("http", "live"), "http://127.0.0.1:1/refused.mp3", server.url("http", "a.wav"),
          server.url("http", "c.wma")});
    testsupport::useDiskAudio(dir / "out.raw", false);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));

    player.PlayItem(0);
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
