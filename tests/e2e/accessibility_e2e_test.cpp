// The window as a screen reader reads it (AT-SPI through pyatspi, on a private
// session bus with its own accessibility bus), and the keyboard and mouse
// paths whose effect it reads back: the counter, the current entry, the rows.
#include "fixtures.h"
#include "program.h"
#include "xdnd.h"

#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using e2e::eventually;
using e2e::Program;
using e2e::shell;
using e2e::sleepMs;

class Accessibility : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        // The accessibility bus, as a desktop session starts it.
        launcher_.setProcessEnvironment([&] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
            return env;
        }());
        launcher_.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        ASSERT_TRUE(launcher_.waitForStarted());
        ASSERT_TRUE(eventually([&] {
            return bus.run("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                           "org.a11y.Bus.GetAddress")
                       .find("unix:") != std::string::npos;
        }));
    }
    void TearDown() override {
        launcher_.terminate();
        launcher_.waitForFinished(3000);
    }

    // Starts the program over `count` tones (30 s each, named tone0.wav ...).
    void start(int count) {
        std::ofstream list(dir / "tarvena.list");
        for (int i = 0; i < count; ++i) {
            const auto file = dir / ("tone" + std::to_string(i) + ".wav");
            testsupport::makeTone(file, 30, 330 + 110 * i, "-c:a pcm_s16le");
            list << file.string() << "\n";
        }
        list.close();
        program_ = std::make_unique<Program>(
            dir.path(), "dummy",
            QStringList{bus.environment(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
        ASSERT_TRUE(program_->waitMapped()) << program_->stderrText();
        ASSERT_TRUE(eventually([&] { return program_->window() != 0; }));
    }
    Program& p() { return *program_; }
    std::string id() { return std::to_string(p().window()); }

    // The accessible tree, one "role|name|description[|value=N]" line per object.
    std::vector<std::string> tree() {
        std::istringstream in(
            bus.run("/usr/bin/python3 " TARVENA_ATSPI_DUMP " " + std::to_string(p().pid())));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(line.find_first_not_of(' ')));
        return lines;
    }
    // The first line that starts with `prefix`, or "".
    std::string find(const std::string& prefix) {
        for (const std::string& line : tree())
            if (line.rfind(prefix, 0) == 0) return line;
        return "";
    }
    std::string counter() { return find("label|item "); }
    std::string dump() {
        std::string all;
        for (const std::string& line : tree())
            all += line + "\n";
        return all;
    }

    testsupport::TempDir dir;
    e2e::PrivateBus bus;

private:
    QProcess launcher_;
    std::unique_ptr<Program> program_;
};

TEST_F(Accessibility, EveryControlHasANameAndTheBarReadsItsValueAndTime) {
    start(2);
    EXPECT_TRUE(eventually([&] { return !find("frame|tarvena 1.40 - by Dovrel").empty(); }))
        << dump();
    EXPECT_NE(find("list|Playlist"), "") << dump();
    EXPECT_NE(find("list|Jump to file results"), "") << dump();
    EXPECT_NE(find("text|Jump to file search"), "") << dump();
    EXPECT_NE(find("label|<info>"), "") << dump();
    EXPECT_NE(counter(), "") << dump();

    // A double-click plays the first entry; the bar then reads its share and time.
    shell("xdotool mousemove --window " + id() + " 60 8 click --repeat 2 --delay 80 1");
    EXPECT_TRUE(eventually([&] {
        const std::string bar = find("progress bar|Position|0:0");
        return bar.find("|value=") != std::string::npos &&
               bar.find("|value=0") == std::string::npos;
    })) << dump();
    EXPECT_NE(find("progress bar|Position|0:0").find(" / 0:30|value="), std::string::npos);
    // The current entry is told by its name, not only by its colour.
    EXPECT_NE(find("list item|" + (dir / "tone0.wav").string() + " (current)"), "") << dump();
    EXPECT_EQ(find("list item|" + (dir / "tone1.wav").string() + " (current)"), "");
    EXPECT_EQ(p().errorLog(), "");
}

TEST_F(Accessibility, TheCounterFollowsADropWhileNothingPlays) {
    start(1);
    ASSERT_TRUE(eventually([&] { return counter().rfind("label|item 1/1 |", 0) == 0; })) << dump();
    sleepMs(1200); // the status timer has stopped: nothing plays
    const std::vector<std::string> files{(dir / "a.mp3").string(), (dir / "b.mp3").string(),
                                         (dir / "c.mp3").string()};
    for (const std::string& f : files)
        std::ofstream(f) << "x";
    ASSERT_TRUE(e2e::dropFiles(p().window(), files));
    EXPECT_TRUE(eventually([&] { return counter().rfind("label|item 1/4 |", 0) == 0; }, 3000))
        << counter();
}

TEST_F(Accessibility, ADoubleClickBelowTheRowsPlaysTheLastRow) {
    start(3); // three rows of 17 px over a list 76 px high
    shell("xdotool mousemove --window " + id() + " 60 62 click --repeat 2 --delay 80 1");
    EXPECT_TRUE(eventually([&] { return counter().rfind("label|item 3/3 |", 0) == 0; })) << dump();
    EXPECT_NE(find("list item|" + (dir / "tone2.wav").string() + " (current)"), "") << dump();
    // Enter there plays it again rather than entry -1.
    shell("xdotool mousemove --window " + id() + " 60 62 click 1 key Return");
    sleepMs(500);
    EXPECT_EQ(p().errorLog(), "");
}

TEST_F(Accessibility, DeleteRemovesTheSelectedEntryAndEscapeLeavesJumpToFile) {
    start(3);
    // Play the second entry, then delete the first: the second plays on as 1/2.
    shell("xdotool mousemove --window " + id() + " 60 25 click --repeat 2 --delay 80 1");
    ASSERT_TRUE(eventually([&] { return counter().rfind("label|item 2/3 |", 0) == 0; })) << dump();
    shell("xdotool mousemove --window " + id() + " 60 8 click 1 key Delete");
    EXPECT_TRUE(eventually([&] { return counter().rfind("label|item 1/2 |", 0) == 0; })) << dump();
    EXPECT_EQ(find("list item|" + (dir / "tone0.wav").string()), "") << dump();
    EXPECT_NE(find("list item|" + (dir / "tone1.wav").string() + " (current)"), "") << dump();

    shell("xdotool key ctrl+alt+f");
    ASSERT_TRUE(eventually([&] {
        return shell("xprop -id " + id() + " WM_NAME").find("JumpToFile") != std::string::npos;
    }));
    shell("xdotool key Escape");
    EXPECT_TRUE(eventually([&] {
        return shell("xprop -id " + id() + " WM_NAME").find("\"tarvena 1.40 - by Dovrel\"") !=
               std::string::npos;
    }));
    EXPECT_EQ(p().errorLog(), "");
}

} // namespace
