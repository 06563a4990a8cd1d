// The playlist file: decoding by mark, splitting, NUL, round trip, load and save.
#include "fixtures.h"
#include "playlist.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using tarvena::decodePlaylist;
using tarvena::encodePlaylist;
using tarvena::Playlist;
using tarvena::TarvenaError;

namespace {

// Writes each UTF-16 unit low byte first, led by the FF FE mark unless mark is false; units such
// as NUL and surrogate halves pass through unchanged.
QByteArray utf16le(std::u16string_view text, bool mark = true) {
    QByteArray out = mark ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (char16_t c : text) {
        out.append(char(c & 0xFF));
        out.append(char(c >> 8));
    }
    return out;
}

// The big-endian twin: an FE FF mark, then each unit high byte first.
QByteArray utf16be(std::u16string_view text) {
    QByteArray out("\xFE\xFF", 2);
    for (char16_t c : text) {
        out.append(char(c >> 8));
        out.append(char(c & 0xFF));
    }
    return out;
}

// The bytes of a literal, NULs included.
template <std::size_t N> QByteArray bytes(const char (&raw)[N]) {
    // N - 1 drops the literal's own terminating NUL, while the explicit length keeps any NUL
    // written inside it.
    return QByteArray(raw, qsizetype(N - 1));
}

struct DecodeCase {
    const char* name;
    QByteArray file;
    QStringList entries;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << c.name;
}

// The table pins down the decoding rules. A UTF-16 mark picks the byte order, and a trailing odd
// byte is dropped. A full three-byte UTF-8 mark picks UTF-8, with bad bytes replaced by U+FFFD.
// Without a mark, valid UTF-8 is read as UTF-8 and anything else as Windows-1252. CR, LF, CRLF and
// U+2028 each end an entry, and CR or CRLF directly followed by U+2028 still counts as one break.
// A final break adds no empty entry, empty lines and spaces are kept, and the first NUL ends the
// text.
class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheEntries) {
    EXPECT_EQ(decodePlaylist(GetParam().file), GetParam().entries);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Playlist, DecodeTable, testing::Values(
    DecodeCase{"empty_file", QByteArray(), {}},
    DecodeCase{"mark_only", bytes("\xFF\xFE"), {}},
    DecodeCase{"mark_and_odd_byte", bytes("\xFF\xFE" "A"), {}},
    DecodeCase{"le_odd_trailing_byte_ignored", bytes("\xFF\xFE" "a\0\r\0\n\0b\0" "c"), {"a", "b"}},
    DecodeCase{"le_crlf", utf16le(u"C:\\Música\\a.mp3\r\nhttp://x/y\r\n"), {"C:\\Música\\a.mp3", "http://x/y"}},
    DecodeCase{"le_surrogate_pair_kept", utf16le(u"\U0001D11E.ogg\r\n"), {QString::fromUtf16(u"\U0001D11E.ogg")}},
    DecodeCase{"be_mark", utf16be(u"ä.mp3\r\nb"), {"ä.mp3", "b"}},
    DecodeCase{"be_odd_trailing_byte_ignored", bytes("\xFE\xFF\0a\0\n\0b" "\x01"), {"a", "b"}},
    DecodeCase{"utf8_mark", bytes("\xEF\xBB\xBF" "Müsik.mp3\nb.wav"), {"Müsik.mp3", "b.wav"}},
    DecodeCase{"utf8_mark_second_mark_is_text", bytes("\xEF\xBB\xBF\xEF\xBB\xBF" "a"), {QChar(0xFEFF) + QString("a")}},
    DecodeCase{"utf8_mark_invalid_byte_replaced", bytes("\xEF\xBB\xBF" "a\xFF" "b"), {QString::fromUtf16(u"a\uFFFDb")}},
    DecodeCase{"no_mark_valid_utf8", bytes("Müsik.mp3\r\nx"), {"Müsik.mp3", "x"}},
    DecodeCase{"no_mark_invalid_utf8_is_cp1252", bytes("\x80 caf\xE9 \x93q\x94\r\nb"), {QString::fromUtf16(u"\u20AC café \u201Cq\u201D"), "b"}},
    DecodeCase{"single_ff_byte_is_cp1252", bytes("\xFF"), {QString::fromUtf16(u"\u00FF")}},
    DecodeCase{"two_bytes_of_utf8_mark_is_cp1252", bytes("\xEF\xBB"), {QString::fromUtf16(u"\u00EF\u00BB")}},
    DecodeCase{"lf_alone", bytes("a\nb\n"), {"a", "b"}},
    DecodeCase{"cr_alone", bytes("a\rb\r"), {"a", "b"}},
    DecodeCase{"line_separator", utf16le(u"a\u2028b\u2028"), {"a", "b"}},
    DecodeCase{"cr_lf_ls_is_one_break", utf16le(u"a\r\n\u2028b"), {"a", "b"}},
    DecodeCase{"cr_ls_is_one_break", utf16le(u"a\r\u2028b\r\u2028"), {"a", "b"}},
    DecodeCase{"ls_then_lf_is_two_breaks", utf16le(u"a\u2028\nb"), {"a", "", "b"}},
    DecodeCase{"cr_then_crlf_gives_one_empty", bytes("a\r\r\nb"), {"a", "", "b"}},
    DecodeCase{"lf_then_cr_gives_one_empty", bytes("a\n\rb"), {"a", "", "b"}},
    DecodeCase{"empty_lines_kept", utf16le(u"\r\na\r\n\r\n\r\nb"), {"", "a", "", "", "b"}},
    DecodeCase{"only_a_break", utf16le(u"\r\n"), {""}},
    DecodeCase{"no_final_break", utf16le(u"a\r\nb"), {"a", "b"}},
    DecodeCase{"spaces_kept", utf16le(u"  a b \t\r\n"), {"  a b \t"}},
    DecodeCase{"le_nul_ends_text", utf16le(std::u16string_view(u"a\r\nb\0c\r\nd", 10)), {"a", "b"}},
    DecodeCase{"le_nul_after_break", utf16le(std::u16string_view(u"a\r\n\0x", 5)), {"a"}},
    DecodeCase{"le_nul_first", utf16le(std::u16string_view(u"\0abc", 4)), {}},
    DecodeCase{"be_nul_ends_text", bytes("\xFE\xFF\0a\0\0\0b"), {"a"}},
    DecodeCase{"utf8_nul_ends_text", bytes("ab\0cd\nef"), {"ab"}},
    DecodeCase{"cp1252_nul_ends_text", bytes("\xE9\0\xFF\xFF"), {QString::fromUtf16(u"\u00E9")}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });
// clang-format on

// Breaks are searched several units at a time: a break anywhere in a longer line
// splits it there, and characters near a break in value do not.
TEST(PlaylistCodec, BreaksAndLookAlikesAtEveryOffset) {
    // Units that sit close in value to CR, LF or U+2028, or hold their bytes in the other order,
    // must never split a line.
    const std::u16string lookAlikes = {u'\t',  0x000B, 0x000C, 0x000E, 0x0D0A, 0x0A0D, 0x200A,
                                       0x2027, 0x2029, 0x2828, 0x8028, 0xE00D, 0xFFFF};
    // Twelve offsets, so the unit under test lands at every position within a block searched
    // several units at a time.
    for (std::size_t at = 0; at < 12; ++at) {
        std::u16string line(16, u'x');
        for (char16_t c : lookAlikes) {
            line[at] = c;
            EXPECT_EQ(decodePlaylist(utf16le(line + u"\r\n")),
                      QStringList{QString::fromStdU16String(line)})
                << "unit " << int(c) << " at " << at;
        }
        for (char16_t c : {u'\r', u'\n', char16_t(0x2028), char16_t(0)}) {
            line[at] = c;
            QStringList expected;
            // For a real break, the units before it form the first entry and the units after it
            // the second. A NUL drops everything after it, and a NUL at offset 0 leaves no entry
            // at all.
            if (c != 0 || at > 0) expected << QString::fromStdU16String(line.substr(0, at));
            if (c != 0) expected << QString::fromStdU16String(line.substr(at + 1));
            EXPECT_EQ(decodePlaylist(utf16le(line)), expected)
                << "break " << int(c) << " at " << at;
        }
    }
}

TEST(PlaylistCodec, UnalignedUtf16IsDecodedTheSame) {
    const QByteArray file = utf16le(u"one\r\ntwo\r\n");
    // Prefixing one byte and slicing it off makes the UTF-16 text start one byte into its buffer,
    // off its usual two-byte boundary; the decoder must still read the same units.
    QByteArray shifted = "x" + file;
    std::vector<QString> out;
    tarvena::decodePlaylistInto(QByteArrayView(shifted).sliced(1), out);
    EXPECT_EQ(out, (std::vector<QString>{"one", "two"}));
}

TEST(PlaylistCodec, WrittenFormIsUtf16LeWithMarkAndCrLfAfterEveryEntry) {
    // An empty list is written as the mark alone. Every entry, including the empty one and the
    // last one, is followed by CRLF, and U+20AC is written as AC 20.
    EXPECT_EQ(encodePlaylist({}), bytes("\xFF\xFE"));
    EXPECT_EQ(encodePlaylist({"a", "", QString::fromUtf16(u"\u20AC")}), bytes("\xFF\xFE"
                                                                              "a\0\r\0\n\0"
                                                                              "\r\0\n\0"
                                                                              "\xAC\x20\r\0\n\0"));
}

TEST(PlaylistCodec, RoundTripKeepsEntriesExceptLineBreaksInside) {
    const std::vector<QString> entries = {"/home/u/Música/01 - Añoranza.mp3",
                                          "",
                                          "  spaced  ",
                                          "http://radio.example:8000/live",
                                          QString::fromUtf16(u"/\U0001F3B5/\u4E2D\u6587.ogg"),
                                          "\\\\server\\share\\x.wma"};
    const QStringList back = decodePlaylist(encodePlaylist(entries));
    EXPECT_EQ(std::vector<QString>(back.begin(), back.end()), entries);

    // The encoder writes entries as they are, so an LF or U+2028 inside one becomes a break on
    // reading and the entry comes back as two.
    EXPECT_EQ(decodePlaylist(encodePlaylist({"a\nb", QString::fromUtf16(u"c\u2028d")})),
              (QStringList{"a", "b", "c", "d"}));
}

// Each test gets its own temporary folder; path() joins a name into it, by default the file name
// the player loads and saves.
class PlaylistFile : public testing::Test {
protected:
    testsupport::TempDir dir;
    QString path(const char* name = "tarvena.list") const {
        return QString::fromStdString((dir / name).string());
    }
};

// Neither a missing file nor a folder at the path raises an error; the list stays empty with the
// counter at "0/0".
TEST_F(PlaylistFile, MissingFileOrFolderLeavesThePlaylistEmpty) {
    Playlist list;
    list.LoadPlaylist(path());
    std::filesystem::create_directory(dir / "folder.list");
    list.LoadPlaylist(path("folder.list"));
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.LastIndex, -1);
    EXPECT_EQ(list.ItemCounterText, "0/0");
}

TEST_F(PlaylistFile, EmptyFilesGiveAnEmptyPlaylistWithCounterZero) {
    // A zero-byte file and a file holding only the UTF-16 mark both decode to no entries.
    for (std::string content : {std::string(), std::string("\xFF\xFE")}) {
        testsupport::writeFile(dir / "tarvena.list", content);
        Playlist list;
        list.LoadPlaylist(path());
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(list.LastIndex, -1);
        EXPECT_EQ(list.ItemCounterText, "0/0");
    }
}

TEST_F(PlaylistFile, LoadSetsLastIndexAndCounterThenSaveWritesUtf16Le) {
    // A UTF-8 mark with mixed LF and CRLF breaks and no final break. After saving, the same three
    // entries come back as UTF-16LE with a CRLF after each, including the last one.
    testsupport::writeFile(dir / "tarvena.list", "\xEF\xBB\xBF"
                                                 "a.mp3\nb.ogg\r\n\xC3\xA9.wav");
    Playlist list;
    list.LoadPlaylist(path());
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.CurrentIndex, 0);
    EXPECT_EQ(list.LastIndex, 2);
    EXPECT_EQ(list.ItemCounterText, "1/3");

    list.SavePlaylist(path());
    EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(dir / "tarvena.list")),
              utf16le(u"a.mp3\r\nb.ogg\r\n\u00E9.wav\r\n"));
}

TEST_F(PlaylistFile, EmptiedPlaylistIsSavedAsMarkOnly) {
    testsupport::writeFile(dir / "tarvena.list", "a\nb\n");
    Playlist list;
    list.LoadPlaylist(path());
    list.clear();
    list.SavePlaylist(path());
    // Only the two mark bytes remain.
    EXPECT_EQ(testsupport::readFile(dir / "tarvena.list"), "\xFF\xFE");
}

TEST_F(PlaylistFile, BigPlaylistRoundTrips) {
    Playlist list;
    QStringList many;
    // 200000 entries check that a large file loads in full and that the counter is built from the
    // loaded count.
    for (int i = 0; i < 200000; ++i)
        many
            << QStringLiteral("/home/user/Music/Artist %1/Album/%2 - Track.mp3").arg(i % 97).arg(i);
    list.append(many);
    list.SavePlaylist(path());

    Playlist back;
    back.LoadPlaylist(path());
    ASSERT_EQ(back.count(), 200000);
    EXPECT_EQ(back.entries(), list.entries());
    EXPECT_EQ(back.ItemCounterText, "1/200000");
}

// Loaded entries share blocks of memory. Each must still end in a NUL as any
// QString does, change without touching its neighbours, and outlive the list;
// one left alone in its block grows over the room of the entries gone.
TEST_F(PlaylistFile, LoadedEntriesChangeAloneAndOutliveTheList) {
    testsupport::writeFile(dir / "tarvena.list",
                           utf16le(u"first\r\nsecond\r\n\r\nthird").toStdString());
    QString kept;
    {
        Playlist list;
        list.LoadPlaylist(path());
        ASSERT_EQ(list.entries(), (std::vector<QString>{"first", "second", "", "third"}));
        // Reads one unit past each entry's end to check its terminating NUL.
        for (const QString& e : list.entries())
            EXPECT_EQ(e.utf16()[e.size()], 0) << qPrintable(e);
        std::vector<QString> copies = list.entries();
        // Changing the copies must leave the list's own entries untouched, which is checked right
        // after.
        copies[0].append(QStringLiteral("-changed"));
        copies[3][0] = u'T';
        EXPECT_EQ(copies[0], "first-changed");
        EXPECT_EQ(copies[3], "Third");
        EXPECT_EQ(list.entries(), (std::vector<QString>{"first", "second", "", "third"}));
        // Taken from the list inside the scope and used after the list is destroyed, then grown;
        // it must still end in a NUL.
        kept = list.entries()[0];
    }
    EXPECT_EQ(kept, "first");
    kept.append(QStringLiteral("-grown"));
    EXPECT_EQ(kept, "first-grown");
    EXPECT_EQ(kept.utf16()[kept.size()], 0);
}

// The file is read in pieces of 1 MiB: breaks, lines and NUL across piece ends
// must give what the whole text gives.
TEST_F(PlaylistFile, PiecewiseReadMatchesWholeDecoding) {
    // 1 MiB at two bytes per unit gives 524288 units per piece.
    constexpr int kPieceUnits = (1 << 20) / 2;
    std::u16string text;
    const auto fillTo = [&](std::size_t unit) {
        while (text.size() < unit)
            text += (text.size() % 50 == 49) ? u'\n' : u'x';
    };
    // The mark is file unit 0, so text unit k is file unit k + 1. Filling to 524286 units puts the
    // CR at file unit 524287, the last unit of piece one.
    fillTo(kPieceUnits - 2);   // the mark takes the first unit of piece one
    text += u"\r\n\u2028tail"; // CR ends piece one; LF and U+2028 begin piece two
    fillTo(2 * kPieceUnits - 1 - 3);
    text += u"abc\r"; // a CR ends piece two, a plain character follows
    text += u"next line\r\n";
    fillTo(3 * kPieceUnits - 1 - 6);
    text += u"third\r\u2028after"; // CR ends piece three, U+2028 begins piece four
    // Filling 1000 units past the start of piece four leaves a partial fifth piece. The NUL inside
    // "last\0after" ends the text there, so the last entry ends in "last".
    fillTo(4 * kPieceUnits + 1000);
    text += std::u16string(u"last\0after", 10);
    const QByteArray file = utf16le(text);
    testsupport::writeFile(dir / "tarvena.list", file.toStdString());

    Playlist list;
    list.LoadPlaylist(path());
    // The reference is decodePlaylist over the whole file's bytes in one call.
    const QStringList whole = decodePlaylist(file);
    EXPECT_EQ(list.entries(), std::vector<QString>(whole.begin(), whole.end()));
    EXPECT_EQ(list.entries().back().right(4), "last");
    const auto& got = list.entries();
    const auto tail =
        std::find_if(got.begin(), got.end(), [](auto& e) { return e.startsWith("tail"); });
    ASSERT_NE(tail, got.end());
    EXPECT_FALSE((tail - 1)->isEmpty()) << "CR | LF U+2028 across the piece end is one break";
    const auto after =
        std::find_if(got.begin(), got.end(), [](auto& e) { return e.startsWith("after"); });
    ASSERT_NE(after, got.end());
    EXPECT_TRUE((after - 1)->endsWith("third")) << "CR | U+2028 across the piece end is one break";

    // The same in big-endian order.
    testsupport::writeFile(dir / "be.list", utf16be(text).toStdString());
    Playlist be;
    be.LoadPlaylist(path("be.list"));
    // Big-endian input goes through the same piecewise reading and must give the same entries.
    EXPECT_EQ(be.entries(), list.entries());
}

TEST_F(PlaylistFile, SaveIntoMissingFolderThrowsCreateError) {
    Playlist list;
    list.append(QString("a"));
    const QString target = path("no-such-folder/tarvena.list");
    try {
        list.SavePlaylist(target);
        FAIL() << "no error";
    } catch (const TarvenaError& e) {
        // The message is a fixed text around the quoted path, followed by the system's reason for
        // the failure.
        const QString prefix = "Cannot create file \"" + target + "\". ";
        EXPECT_TRUE(e.text().startsWith(prefix)) << e.what();
        EXPECT_GT(e.text().size(), prefix.size()) << "the system's reason is missing";
    }
}

// A save that fails half-way (here: the file size limit) leaves the old file as it was.
TEST_F(PlaylistFile, FailedSaveKeepsTheOldFile) {
    const QByteArray old = utf16le(u"old one\r\nold two\r\n");
    testsupport::writeFile(dir / "tarvena.list", old.toStdString());
    Playlist list;
    QStringList many;
    for (int i = 0; i < 50000; ++i)
        many << QStringLiteral("/music/entry number %1.mp3").arg(i);
    list.append(many);

    // The soft file-size limit is lowered to 64 KiB, far below 50000 entries in UTF-16. SIGXFSZ is
    // ignored so that a write past the limit fails with an error instead of ending the test
    // process.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    bool threw = false;
    try {
        list.SavePlaylist(path());
    } catch (const TarvenaError& e) {
        threw = e.text().startsWith("Cannot create file \"" + path() + "\". ");
    }
    // The limit and the handler are restored before the checks, so the old file can be read back
    // and later tests run without the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(dir / "tarvena.list")), old);
    // Only the original file may remain in the folder; a failed save must leave no other file
    // behind.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

TEST_F(PlaylistFile, UnreadableFileThrowsOpenErrorAndKeepsEntries) {
    // /proc/self/mem opens but cannot be read from its start, also for root.
    Playlist list;
    list.append(QString("kept"));
    try {
        list.LoadPlaylist("/proc/self/mem");
        FAIL() << "no error";
    } catch (const TarvenaError& e) {
        const QString prefix = "Cannot open file \"/proc/self/mem\". ";
        EXPECT_TRUE(e.text().startsWith(prefix)) << e.what();
        EXPECT_GT(e.text().size(), prefix.size());
    }
    // A failed load keeps the entries that were there before it.
    EXPECT_EQ(list.entries(), std::vector<QString>{"kept"});
}

TEST_F(PlaylistFile, FileWithoutReadPermissionThrowsOpenError) {
    // Permission bits do not stop root, so the test would see no error.
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    testsupport::writeFile(dir / "tarvena.list", "a\n");
    std::filesystem::permissions(dir / "tarvena.list", std::filesystem::perms::none);
    Playlist list;
    try {
        list.LoadPlaylist(path());
        FAIL() << "no error";
    } catch (const TarvenaError& e) {
        // The text after the prefix is the system's own message for the permission error.
        EXPECT_EQ(e.text(), "Cannot open file \"" + path() + "\". Permission denied");
    }
}

} // namespace
