// The command line of the real program: --help and --version answer without
// a window, and every other argument, whatever it looks like, is an entry —
// Qt reads none of its own options from it.
#include "fixtures.h"
#include "program.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace {

using e2e::Program;

TEST(CommandLine, HelpAndVersionAnswerOnStdoutWithoutAWindowOrAList) {
    const std::pair<const char*, const char*> cases[] = {
        {"--help", "Usage: tarvena [--help | --version] [--] [FILE | URL]...\n"},
        {"--version", "tarvena "},
    };
    for (const auto& [option, begins] : cases) {
        testsupport::TempDir dir;
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARVENA_STARTUP_PROBE", "1");
        p.setProcessEnvironment(env);
        p.start(TARVENA_EXE, {"a.mp3", option, "b.mp3"});
        ASSERT_TRUE(p.waitForFinished(10000)) << option;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        const std::string out = p.readAllStandardOutput().toStdString();
        EXPECT_TRUE(out.starts_with(begins)) << out;
        EXPECT_EQ(p.readAllStandardError().toStdString().find("tarvena-probe window"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing saved";
    }
}

// Names as a glob of a hostile folder gives them: Qt read -platform (a window
// on no screen), -stylesheet= (a restyled window, and the name gone from the
// list) and the rest from anywhere in argv, also after "--".
TEST(CommandLine, NamesThatLookLikeQtOptionsAreFilesAndChangeNothing) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "x.qss", "* { background: rgb(255, 0, 0); }");
    const QStringList names = {"-platform", "offscreen", "-stylesheet=x.qss", "-reverse",
                               "--",        "-style",    "windows",           "-session"};
    Program p(dir.path(), "dummy", {}, names);
    ASSERT_TRUE(p.waitMapped()) << "not on the X screen: " << p.stderrText();
    const std::string pixel =
        e2e::shell("import -window " + std::to_string(p.window()) + " -crop 1x1+3+3 txt:- 2>&1");
    EXPECT_EQ(pixel.find("#FF0000"), std::string::npos) << pixel;
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    ASSERT_EQ(p.waitExit(), 0);

    std::string ascii;
    for (char ch : e2e::readFile(dir / "tarvena.list"))
        if (ch != '\0') ascii += ch;
    std::string expected = "\xFF\xFE";
    for (qsizetype i = 0; i < names.size(); ++i)
        if (i != names.indexOf("--")) // the options end there; later ones are names
            expected += (dir / names[i].toStdString()).string() + "\r\n";
    EXPECT_EQ(ascii, expected);
}

} // namespace
