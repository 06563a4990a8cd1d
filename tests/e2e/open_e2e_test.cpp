// The window answers while entries open: radios that take the connection and
// never answer are worked through, and a FIFO swapped in under an entry's
// name while it is opened cannot block the program, which still saves and
// ends on SIGTERM; a sound server that hangs at start-up holds neither the
// window nor the entries given. "Answers" is a _NET_WM_PING round trip within 100 ms.
#include "fixtures.h"
#include "http_server.h"
#include "program.h"
#include "pulse.h"
#include "xdnd.h"

#include <QString>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using e2e::eventually;
using e2e::Program;
using e2e::shell;
using testsupport::Listener;

constexpr int kAnswerMs = 100;

bool connectedTo(const Listener& server) {
    pollfd p{server.fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

QString radio(const Listener& server) {
    return QStringLiteral("http://127.0.0.1:%1/live").arg(server.port);
}

class OpenE2e : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

TEST_F(OpenE2e, TheWindowAnswersWhileThreeSilentRadiosAreWorkedThrough) {
    const Listener radios[3];
    Program p(dir.path(), "dummy", {}, {radio(radios[0]), radio(radios[1]), radio(radios[2])});
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }));

    // Each radio gives up after its deadline, then the next is tried; the last
    // one's comes about 5 s after it was connected to.
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> lastConnected;
    int order = 0; // radios connected to, in playlist order
    const int longest = e2e::longestPing(p.window(), [&] {
        while (order < 3 && connectedTo(radios[order])) {
            for (int later = order + 1; later < 3; ++later)
                EXPECT_FALSE(connectedTo(radios[later]))
                    << "radio " << later << " before " << order;
            ++order;
        }
        if (order == 3 && !lastConnected) lastConnected = Clock::now();
        return !lastConnected || Clock::now() - *lastConnected < std::chrono::seconds(6);
    });
    std::printf("three silent radios: longest ping round trip %d ms\n", longest);
    EXPECT_EQ(order, 3) << "the radios were not all tried";
    EXPECT_GE(longest, 0) << "the window did not answer";
    EXPECT_LT(longest, kAnswerMs);
    EXPECT_TRUE(p.running());
}

TEST_F(OpenE2e, AFifoSwappedInUnderAnEntryCannotBlockAndSigtermStillSaves) {
    const fs::path entry = dir / "song.wav", wav = dir / "real.wav", fifo = dir / "fifo.wav";
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y -f lavfi -i sine=d=2 '" + wav.string() + "'"),
              0);
    fs::copy_file(wav, entry);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir / "tarvena.list") << entry.string() << "\n";
    Program p(dir.path());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }));

    // The name is a regular file and a FIFO by turns, many times while each
    // open runs; "the current entry again" opens it over and over.
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        const fs::path spare = dir / "spare";
        while (swapping) {
            fs::rename(entry, spare);
            fs::rename(fifo, entry);
            fs::rename(entry, fifo);
            fs::rename(spare, entry);
        }
    });
    int presses = 0;
    const int longest = e2e::longestPing(
        p.window(),
        [&] {
            if (presses == 60) return false;
            ++presses;
            shell("xdotool key ctrl+alt+Home");
            return true;
        },
        0);
    swapping = false;
    swapper.join();
    std::printf("a FIFO swapped in: longest ping round trip %d ms over %d opens\n", longest,
                presses);
    EXPECT_GE(longest, 0) << "the window did not answer";
    EXPECT_LT(longest, kAnswerMs);

    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    ASSERT_EQ(p.waitExit(), 0) << "SIGTERM did not end the program";
    // Saved as UTF-16 with its mark, where the UTF-8 list written above had none.
    const std::string saved = e2e::readFile(dir / "tarvena.list");
    ASSERT_EQ(saved.substr(0, 2), "\xFF\xFE") << "the list was not saved";
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(saved.data()) + 1,
                                 qsizetype(saved.size() / 2) - 1),
              QString::fromStdString(entry.string()) + "\r\n");
}

TEST_F(OpenE2e, ASoundServerHungAtStartUpHoldsNeitherTheWindowNorTheEntriesGiven) {
    testsupport::PulseServer pulse(dir / "pulse");
    ASSERT_TRUE(pulse.running());
    testsupport::makeTone(dir / "tone.wav", 30, 440);
    pulse.hang(true);
    struct Resume {
        testsupport::PulseServer& server;
        ~Resume() { server.hang(false); }
    } resume{pulse};
    Program p(dir.path(), "", {"-SDL_AUDIODRIVER"},
              {QString::fromStdString((dir / "tone.wav").string())});
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    const int longest =
        e2e::longestPing(p.window(), [&] { return std::chrono::steady_clock::now() < until; });
    std::printf("a hung sound server: longest ping round trip %d ms\n", longest);
    EXPECT_GE(longest, 0) << "the window did not answer";
    EXPECT_LT(longest, kAnswerMs);

    // Once the server answers, the file given plays.
    pulse.hang(false);
    pulse.startRecording();
    EXPECT_TRUE(pulse.waitForSound()) << p.stderrText();
    pulse.stopRecording();
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.errorLog(), "");
}

} // namespace
