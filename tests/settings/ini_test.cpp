#include "fixtures.h"
#include "ini_file.h"
#include "tarvena_error.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <climits>

namespace tarvena {
namespace {

TEST(ParseProfileInt, FollowsTheIntegerReaderRules) {
    struct Case {
        const char* text;
        int expected;
    };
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
    for (const Case& c : cases)
        EXPECT_EQ(doc.value(QString::fromLatin1(c.section), QString::fromLatin1(c.key)), c.expected)
            << c.section << '/' << c.key;
}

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

TEST(IniDocument, KeepsCrLfLineEndsAndReadsWindows1252WhenNotUtf8) {
    IniDocument doc = IniDocument::fromBytes("[main]\r\nfont=Caf\xE9 \x93\x80\x94\r\n");
    EXPECT_EQ(doc.value(u"main", u"font"), QString::fromUtf16(u"Café \u201C\u20AC\u201D"));
    doc.setValue(u"main", u"font", QString::fromUtf8("Café"));
    EXPECT_EQ(doc.toBytes(), QByteArray("[main]\r\nfont=Caf\xC3\xA9\r\n"));

    EXPECT_EQ(IniDocument::fromBytes("\xEF\xBB\xBF[main]\nfont=x\n").value(u"main", u"font"),
              u"x"_qs);
}

// Marks repeated at the start are all dropped: one kept was written back as a
// UTF-8 mark, which the next read dropped, so every save changed the file.
TEST(IniDocument, RepeatedByteOrderMarksAreDroppedAndRewritingIsStable) {
    const IniDocument doc =
        IniDocument::fromBytes("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF[main]\nfont=x\n");
    EXPECT_EQ(doc.value(u"main", u"font"), u"x"_qs);
    EXPECT_EQ(doc.toBytes(), QByteArray("[main]\nfont=x\n"));
}

// A CR alone ends a line too. Kept inside a line, it was written back just before
// the line end, where the next read took it as part of a CR LF: every save
// changed the file (the fuzzer's find, from a file ending in CRs).
TEST(IniDocument, CarriageReturnAloneEndsALineAndRewritingIsStable) {
    const IniDocument doc = IniDocument::fromBytes("[main]\rfont=a\r\r\ntop=1\r");
    EXPECT_EQ(doc.value(u"main", u"font"), u"a"_qs);
    EXPECT_EQ(doc.value(u"main", u"top"), u"1"_qs);
    EXPECT_EQ(doc.toBytes(), QByteArray("[main]\r\nfont=a\r\n\r\ntop=1\r\n"));

    for (const QByteArray& bytes :
         {QByteArray("[mai\nnoe\xB5\0\xFF\r\r\r\r", 14), QByteArray("a=1\r\r"),
          QByteArray("\r\n\r"), QByteArray("x\ry\n")}) {
        const QByteArray written = IniDocument::fromBytes(bytes).toBytes();
        EXPECT_EQ(IniDocument::fromBytes(written).toBytes(), written) << bytes.toHex().data();
        EXPECT_FALSE(written.contains("\r\r")) << bytes.toHex().data();
    }
}

TEST(IniFile, MissingFileReadsDefaultsAndCreatesNothing) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString((dir / "none.ini").string());
    IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger(u"position", u"top", 12), 12);
    EXPECT_EQ(ini.ReadString(u"main", u"font", u"x"_qs), u"x"_qs);
    EXPECT_FALSE(QFile::exists(path));
}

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
