/*
 * Checks the INI layer under the settings: parseProfileInt for numbers, IniDocument for parsing
 * and editing file bytes, and IniFile for reading and saving one path. IniDocument keeps each
 * line's original bytes, so lines it does not write come back unchanged. It decodes each line as
 * UTF-8 or else Windows-1252 and writes its own values as UTF-8. Edits put a new key after the
 * last key line of its section and append a missing section at the end. IniFile returns defaults
 * for a missing file and, on save, creates the folder it needs.
 */
#include "fixtures.h"
#include "ini_file.h"
#include "tarvena_error.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <climits>
#include <random>

namespace tarvena {
namespace {

// Accepts leading spaces or tabs, one sign, then decimal digits or hex after 0x, 0X or $. Anything
// after the number, even a space, gives the default. Decimal must fit in int, while hex takes up
// to 32 bits and wraps, so $FFFFFFFF is -1 and $100000000 fails.
TEST(ParseProfileInt, FollowsTheIntegerReaderRules) {
    struct Case {
        const char* text;
        int expected;
    };
    // A value no case parses to, so a failed parse cannot pass as a real result.
    const int def = -7777;
    const Case cases[] = {
        {"129", 129},
        {"-50", -50},
        {"+12", 12},
        {"  42", 42},
        {"\t 8", 8},
        {"0x20", 32},
        {"0X1f", 31},
        {"$20", 32},
        {"-$10", -16},
        {"-0x10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", def},
        {"$100000000", def},
        {"", def},
        {"   ", def},
        {"abc", def},
        {"12px", def},
        {"12 ", def},
        {"0x", def},
        {"$", def},
        {"-", def},
        {"1.5", def},
        {"x10", def},
        {"--1", def},
        {"0x-1", def},
        {"١٢", def}, // Arabic-Indic digits are not decimal digits here
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseProfileInt(QString::fromUtf8(c.text), def), c.expected)
            << '"' << c.text << '"';
}

// Section names and keys match without regard to case and are trimmed, like values. One pair of
// matching quotes is stripped and an unclosed quote is kept. Text after ";" stays in the value,
// and an empty value is an empty string, not a missing one.
TEST(IniDocument, MatchesSectionsAndKeysIgnoringCaseAndTrimsValues) {
    const IniDocument doc =
        IniDocument::fromBytes("; a comment\r\n"
                               "[Position]\r\n"
                               "  HEIGHT  =  200  \r\n"
                               "Width=\"300\"\r\n"
                               "font='Tahoma'\r\n"
                               "half=\"unclosed\r\n"
                               "height=999\r\n" // a second key of the same name: the first counts
                               "noequals line\r\n"
                               "[ main ]\r\n"
                               "font = DejaVu Sans ; kept raw\r\n"
                               "empty=\r\n");
    struct Case {
        const char* section;
        const char* key;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"position", "height", u"200"_qs},
        {"POSITION", "width", u"300"_qs},
        {"position", "font", u"Tahoma"_qs},
        {"position", "half", u"\"unclosed"_qs},
        {"MAIN", "Font", u"DejaVu Sans ; kept raw"_qs},
        {"main", "empty", u""_qs},
        {"main", "height", std::nullopt},
        {"colors", "height", std::nullopt},
        {"position", "noequals line", std::nullopt},
    };
    // nullopt marks a missing key or section; a line without "=" defines no key.
    for (const Case& c : cases)
        EXPECT_EQ(doc.value(QString::fromLatin1(c.section), QString::fromLatin1(c.key)), c.expected)
            << c.section << '/' << c.key;
}

// setValue rewrites an existing line as key=value with the file's own key spelling. It puts a new
// key after the section's last key line, ahead of any blank line. A missing section is appended
// after a blank line, and a newline inside a value becomes a space.
TEST(IniDocument, WritingKeepsEveryOtherLineInPlace) {
    IniDocument doc = IniDocument::fromBytes("# my settings\n"
                                             "[colors]\n"
                                             "; keep me\n"
                                             "MainListFont = 00FF00\n"
                                             "custom=yes\n"
                                             "\n"
                                             "[unknown]\n"
                                             "a=1\n"
                                             "[Position]\n"
                                             "top=5\n");
    doc.setValue(u"COLORS", u"mainlistfont", u"FF8000");
    doc.setValue(u"colors", u"panelBack", u"000000");
    doc.setValue(u"position", u"left", u"-50");
    doc.setValue(u"main", u"font", u"Two\nLines");
    EXPECT_EQ(doc.toBytes(), QByteArray("# my settings\n"
                                        "[colors]\n"
                                        "; keep me\n"
                                        "MainListFont=FF8000\n"
                                        "custom=yes\n"
                                        "panelBack=000000\n"
                                        "\n"
                                        "[unknown]\n"
                                        "a=1\n"
                                        "[Position]\n"
                                        "top=5\n"
                                        "left=-50\n"
                                        "\n"
                                        "[main]\n"
                                        "font=Two Lines\n"));
}

// Bytes that are not valid UTF-8 decode as Windows-1252, as the expected string shows. The
// rewritten line is UTF-8 and keeps the file's CRLF ending.
TEST(IniDocument, KeepsCrLfLineEndsAndReadsWindows1252WhenNotUtf8) {
    IniDocument doc = IniDocument::fromBytes("[main]\r\nfont=Caf\xE9 \x93\x80\x94\r\n");
    EXPECT_EQ(doc.value(u"main", u"font"), QString::fromUtf16(u"Café \u201C\u20AC\u201D"));
    doc.setValue(u"main", u"font", QString::fromUtf8("Café"));
    EXPECT_EQ(doc.toBytes(), QByteArray("[main]\r\nfont=Caf\xC3\xA9\r\n"));

    // A leading UTF-8 byte-order mark does not become part of the first section name.
    EXPECT_EQ(IniDocument::fromBytes("\xEF\xBB\xBF[main]\nfont=x\n").value(u"main", u"font"),
              u"x"_qs);
}

// Byte-order marks, lone CRs, mixed line ends, bytes that are no text in any
// encoding: a save changes only the lines the program writes. Written as text,
// the 8-bit lines came back re-encoded and the bytes Windows-1252 leaves
// undefined were lost.
TEST(IniDocument, LinesNotWrittenRoundTripByteForByte) {
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(20261213);
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    for (char& b : noise)
        b = char(random());
    // Inputs that break text round trips: random bytes, a doubled byte-order mark, lone and
    // repeated CRs, a NUL, bytes undefined in Windows-1252, and a last line with no ending.
    const QByteArray files[] = {
        noise,
        QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[main]\nfont=x\n"),
        QByteArray("[main]\rfont=a\r\r\ntop=1\r"),
        QByteArray("[mai\nnoe\xB5\0\xFF\r\r\r\r", 14),
        QByteArray("[other]\r\nname=M\xFCller \x81\x8D\x8F\x90\x9D\r\n; caf\xC3\xA9\nlast"),
    };
    for (const QByteArray& bytes : files) {
        IniDocument doc = IniDocument::fromBytes(bytes);
        EXPECT_EQ(doc.toBytes(), bytes) << bytes.left(64).toHex().data();
        // A key of a section the file lacks comes after everything that was there.
        doc.setValue(u"tarvena-own", u"top", u"5");
        const QByteArray saved = doc.toBytes();
        // The original bytes stay a prefix of the saved file, and the new section closes it with
        // either line ending.
        EXPECT_TRUE(saved.startsWith(bytes)) << bytes.left(64).toHex().data();
        EXPECT_TRUE(saved.endsWith("[tarvena-own]\ntop=5\n") ||
                    saved.endsWith("[tarvena-own]\r\ntop=5\r\n"))
            << saved.right(64).toHex().data();
        // A saved file parses and saves back to itself, so repeated saves do not drift.
        EXPECT_EQ(IniDocument::fromBytes(saved).toBytes(), saved);
    }
}

// A value the program writes is UTF-8 whatever the lines around it hold, and
// reads back as written: each line is decoded on its own.
TEST(IniDocument, OwnValuesAmongLatin1LinesReadBackAsWritten) {
    // Because each line is decoded on its own, the UTF-8 value written here and the Latin-1 line
    // beside it both read back as the intended text.
    IniDocument doc = IniDocument::fromBytes("[main]\nfont=x\n[other]\nname=M\xFCller\n");
    doc.setValue(u"main", u"font", QString::fromUtf8("Caf\xC3\xA9"));
    const QByteArray saved = doc.toBytes();
    EXPECT_EQ(saved, QByteArray("[main]\nfont=Caf\xC3\xA9\n[other]\nname=M\xFCller\n"));
    const IniDocument again = IniDocument::fromBytes(saved);
    EXPECT_EQ(again.value(u"main", u"font"), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_EQ(again.value(u"other", u"name"), QString::fromUtf8("M\xC3\xBCller"));
}

// A missing path returns the given defaults and is left absent.
TEST(IniFile, MissingFileReadsDefaultsAndCreatesNothing) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString((dir / "none.ini").string());
    IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger(u"position", u"top", 12), 12);
    EXPECT_EQ(ini.ReadString(u"main", u"font", u"x"_qs), u"x"_qs);
    EXPECT_FALSE(QFile::exists(path));
}

// A target under a plain file and a target that is a folder both fail with "Unable to write to"
// and the path. Neither the folder nor the file in the way changes.
TEST(IniFile, SaveFailsWithTheExactMessage) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "plainfile", "not a folder");
    std::filesystem::create_directory(dir / "folder.ini");
    // Root may write anywhere, so the failures are made by the file system's shape.
    const std::string targets[] = {(dir / "plainfile" / "tarvena.ini").string(),
                                   (dir / "folder.ini").string()};
    for (const std::string& target : targets) {
        const QString path = QString::fromStdString(target);
        IniFile ini(path);
        ini.WriteInteger(u"position", u"top", 1);
        try {
            ini.save();
            ADD_FAILURE() << "save succeeded: " << target;
        } catch (const TarvenaError& e) {
            EXPECT_EQ(e.text(), u"Unable to write to "_qs + path);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));
    EXPECT_EQ(testsupport::readFile(dir / "plainfile"), "not a folder");
}

// save creates the missing tarvena folder, and afterwards that folder holds only the saved file,
// so no temporary file remains.
TEST(IniFile, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString((dir / "tarvena" / "tarvena.ini").string());
    IniFile ini(path);
    ini.WriteString(u"main", u"font", u"Tahoma");
    ini.save();
    EXPECT_EQ(testsupport::readFile(dir / "tarvena" / "tarvena.ini"), "[main]\nfont=Tahoma\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "tarvena"), {}), 1);
}

} // namespace
} // namespace tarvena
