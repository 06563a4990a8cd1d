// Entries as they come in from the command line and MPRIS: options, files,
// addresses, and text that must never be stored.
#include "entry_input.h"

#include <gtest/gtest.h>

#include <QDir>

namespace tarvena {
namespace {

// Current folder with a trailing slash; the expected entries show relative arguments turned into
// absolute paths by putting it in front.
const QString kHere = QDir::currentPath() + u'/';

// Only "--help", "--version" and "--" are options. Help or Version wins wherever it appears. After
// "--", every argument is an entry, even ones shaped like options. Names that only begin like a
// scheme stay local files, and file URLs are decoded to their paths.
TEST(CommandLine, OptionsAreHelpVersionAndTheEndOfOptionsEverythingElseIsAnEntry) {
    using Action = CommandLine::Action;
    struct Case {
        QStringList arguments;
        Action action;
        QStringList entries;
    };
    const Case cases[] = {
        {{}, Action::Run, {}},
        {{"--help"}, Action::Help, {}},
        {{"a.mp3", "--version", "b.mp3"}, Action::Version, {}},
        {{"--", "--help", "--"}, Action::Run, {kHere + "--help", kHere + "--"}},
        // What Qt would take for its own options are file names here.
        {{"-platform", "offscreen", "-stylesheet=x.qss", "-reverse", "-h"},
         Action::Run,
         {kHere + "-platform", kHere + "offscreen", kHere + "-stylesheet=x.qss", kHere + "-reverse",
          kHere + "-h"}},
        // Names that merely begin like a scheme are local files.
        {{"httpd-live.mp3", "ftp.ogg", "mms", "http:x.mp3"},
         Action::Run,
         {kHere + "httpd-live.mp3", kHere + "ftp.ogg", kHere + "mms", kHere + "http:x.mp3"}},
        {{"http://radio.example/live", "MMSH://h/x", "file:///music/a%20b.mp3", "/abs/c.wav"},
         Action::Run,
         {"http://radio.example/live", "MMSH://h/x", "/music/a b.mp3", "/abs/c.wav"}},
    };
    // Entries are compared only when the action is Run; no argument in these cases may land in the
    // refused list.
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action) << c.arguments.join(' ').toStdString();
        if (c.action == Action::Run) {
            EXPECT_EQ(line.entries, c.entries);
        }
        EXPECT_TRUE(line.refused.isEmpty()) << line.refused.join('|').toStdString();
    }
}

// Entries keep only the openable arguments, in order. The refused list has one message per bad
// argument, in argument order: a line break is shown escaped as "\x{a}", a NUL that appears only
// after percent decoding is still caught, and an empty argument gets its own reason.
TEST(CommandLine, UnopenableArgumentsAreLeftOutWithAReason) {
    const CommandLine line =
        parseCommandLine({"a.mp3", "gopher://example/x.mp3", "b\nc.mp3", "file:///m/b.mp3%00.wav",
                          "file://otherhost/x.mp3", "", "d.mp3"});
    EXPECT_EQ(line.entries, QStringList({kHere + "a.mp3", kHere + "d.mp3"}));
    EXPECT_EQ(line.refused,
              QStringList({"gopher://example/x.mp3: an address of a kind this player does not "
                           "open, left out",
                           "b\\x{a}c.mp3: a line break or NUL inside, left out",
                           "file:///m/b.mp3%00.wav: a line break or NUL inside, left out",
                           "file://otherhost/x.mp3: not a local file, left out",
                           ": an empty name, left out"}));
}

// Only stream addresses and file URLs with an absolute path and an empty or "localhost" host give
// an entry. Percent escapes are decoded before the check for NUL, line feed and U+2028. Bare
// paths, relative names and unknown schemes all give nullopt.
TEST(EntryFromUri, OnlyStreamAddressesAndFileUrlsOfAbsolutePaths) {
    struct Case {
        QString uri;
        std::optional<QString> entry;
    };
    const Case cases[] = {
        {"file:///music/a%20b.mp3", "/music/a b.mp3"},
        {"file://localhost/music/c.ogg", "/music/c.ogg"},
        {"https://radio.example/x?y=1", "https://radio.example/x?y=1"},
        {"mmst://media.example/live", "mmst://media.example/live"},
        {"relative.mp3", std::nullopt}, // resolved against whose folder?
        {"/music/a.mp3", std::nullopt}, // a path, not a URI
        {"httpd-live.mp3", std::nullopt},
        {"gopher://example/x.mp3", std::nullopt},
        {"file://otherhost/x.mp3", std::nullopt},
        {"file:relative.mp3", std::nullopt},
        {"file:///m/b.mp3%00.wav", std::nullopt},
        {"file:///m/b%0A.mp3", std::nullopt},
        {"file:///m/b%E2%80%A8.mp3", std::nullopt}, // U+2028
        {"http://radio.example/\r\nx", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entryFromUri(c.uri), c.entry) << c.uri.toStdString();
}

// Tabs, dashes and non-ASCII letters may be stored; NUL, CR, LF and U+2028 may not, wherever they
// sit in the name.
TEST(StorableEntry, LineBreaksAndNulAreRefused) {
    EXPECT_TRUE(isStorableEntry(QString::fromUtf8("/music/a\tb \xE2\x80\x94 \xC3\xBC.mp3")));
    for (const char16_t c : {u'\0', u'\r', u'\n', u'\u2028'})
        EXPECT_FALSE(isStorableEntry(QStringLiteral("/m/a") + QChar(c) + QStringLiteral("b.mp3")))
            << int(c);
}

} // namespace
} // namespace tarvena
