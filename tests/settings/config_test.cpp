/*
 * Checks the settings reader and writer against real files in a temporary folder, and checks where
 * the settings file is placed. ReadConfig takes an IniFile, the screen size and optional
 * SizeBounds. It fills a WindowSettings key by key and throws TarvenaError on a malformed colour,
 * keeping every key read before it. WriteConfig puts the twenty keys back into the same IniFile,
 * keeping lines added to the file after the read, and names the path when it cannot write.
 * SettingsFilePath and userConfigHome choose between a file beside the executable and one under
 * the user config folder.
 */
#include "fixtures.h"
#include "settings_path.h"
#include "tarvena_error.h"
#include "window_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <climits>
#include <cstdlib>

namespace tarvena {
namespace {

// Bridges std::filesystem paths to the QString paths that IniFile, ReadConfig and SettingsFilePath
// take.
QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Reads `ini` (file contents) on a 1024 x 768 screen into fresh settings.
WindowSettings readText(const testsupport::TempDir& dir, const std::string& ini) {
    // Always overwrites the same tarvena.ini, so each case in a loop reads only its own text; if
    // ReadConfig throws, the caller gets no settings back at all.
    testsupport::writeFile(dir / "tarvena.ini", ini);
    WindowSettings s;
    ReadConfig(IniFile(qpath(dir / "tarvena.ini")), 1024, 768, s);
    return s;
}

// The values ReadConfig gives with no keys on a 1024 x 768 screen: left centres the default width,
// (1024 - 326) / 2 = 349, while top is half the screen height, 768 / 2 = 384, not centred on the
// height. Colours are held with their bytes in the reverse order of the file text, so 0x3232C8 is
// written as C83232.
WindowSettings defaults1024x768() {
    WindowSettings s;
    s.left = 349;
    s.top = 384;
    s.width = 326;
    s.height = 129;
    s.fontName = u"MS Sans Serif"_qs;
    s.colorMainlistBackOdd = 0x000000;
    s.colorMainlistBackEven = 0x1E1E1E;
    s.colorMainlistBackHighlight = 0x808080;
    s.colorMainlistFont = 0x969696;
    s.colorMainlistCurrentIndex = 0x3232C8;
    s.colorJTFlistCurrentIndex = 0x46C846;
    s.listBack = 0x000000;
    s.panelBack = 0x000000;
    s.infoFont = s.infoDerFont = 0x808080;
    s.progressBack = 0x000000;
    // First and third are both read from the single key progressbarEdge, so they start equal.
    s.progressBarFirst = s.progressBarThird = 0x0000FF;
    s.progressBarSecond = 0x000080;
    return s;
}

// A missing file yields these defaults, and this read does not create the file.
TEST(ReadConfig, NoFileGivesTheDefaultsOnA1024x768Screen) {
    testsupport::TempDir dir;
    WindowSettings s;
    ReadConfig(IniFile(qpath(dir / "none.ini")), 1024, 768, s);
    EXPECT_EQ(s, defaults1024x768());
    EXPECT_FALSE(std::filesystem::exists(dir / "none.ini"));
}

TEST(ReadConfig, AppliesEachKeyWithItsConversion) {
    testsupport::TempDir dir;
    struct Case {
        const char* ini;
        void (*expect)(const WindowSettings&);
    };
    // Width also moves the default left, 1024 / 2 - width / 2: 500 gives 262, and -501 gives 512 -
    // (-250) = 762.
    const Case cases[] = {
        {"[position]\nwidth=500\n", [](const WindowSettings& s) { EXPECT_EQ(s.left, 512 - 250); }},
        {"[position]\nwidth=-501\n", // div drops the fraction toward zero
         [](const WindowSettings& s) { EXPECT_EQ(s.left, 512 + 250); }},
        {"[position]\nleft=-50\ntop=0x20\nheight=$40\n",
         [](const WindowSettings& s) {
             // A leading 0x or $ marks hexadecimal, so 0x20 reads 32 and $40 reads 64; an explicit
             // left is taken even when negative.
             EXPECT_EQ(s.left, -50);
             EXPECT_EQ(s.top, 32);
             EXPECT_EQ(s.height, 64);
         }},
        {"[position]\ntop=abc\nleft=\nwidth= 12x\n",
         [](const WindowSettings& s) {
             // Non-numeric, empty or trailing-letter values keep their defaults, and left still
             // centres the default width of 326.
             EXPECT_EQ(s.top, 384);
             EXPECT_EQ(s.width, 326);
             EXPECT_EQ(s.left, 349);
         }},
        {"[MAIN]\nFONT=Tahoma\n",
         [](const WindowSettings& s) { EXPECT_EQ(s.fontName, u"Tahoma"_qs); }},
        {"[main]\nfont=\n", [](const WindowSettings& s) { EXPECT_EQ(s.fontName, u""_qs); }},
        {"[main]\nreplayGain=album\nreplayGainPreamp=-3.5\nreplayGainUntagged= 6 \n",
         [](const WindowSettings& s) {
             // Surrounding spaces are trimmed before conversion, so " 6 " reads as 6, and the
             // preamp takes a decimal point.
             EXPECT_EQ(s.replayGain, u"album"_qs);
             EXPECT_EQ(s.replayGainPreamp, -3.5);
             EXPECT_EQ(s.replayGainUntagged, 6);
         }},
        // Unknown values read as off and 0 dB, so an older or damaged file sounds as before.
        {"[main]\nreplayGain=Album\nreplayGainPreamp=-3,5\nreplayGainUntagged=1e9\n",
         [](const WindowSettings& s) {
             // "Album" fails where "album" passes, so replayGain is matched case-sensitively; a
             // comma decimal and exponent notation fall back as well.
             EXPECT_EQ(s.replayGain, u"off"_qs);
             EXPECT_EQ(s.replayGainPreamp, 0);
             EXPECT_EQ(s.replayGainUntagged, 0);
         }},
        {"[colors]\nmainlistFont=ff8000\nmainlistBackcolorOdd=102030\n",
         [](const WindowSettings& s) {
             // Six hex digits RRGGBB become 0xBBGGRR, so ff8000 reads as 0x0080FF;
             // mainlistBackcolorOdd also sets listBack.
             EXPECT_EQ(s.colorMainlistFont, 0x0080FFu);
             EXPECT_EQ(s.colorMainlistBackOdd, 0x302010u);
             EXPECT_EQ(s.listBack, 0x302010u);
         }},
        {"[colors]\nmainlistFont=1E1E1E7\nJTFlistCurrentIndex=12345\n",
         [](const WindowSettings& s) {
             // Only the first six characters count, so the trailing 7 is dropped; 12345 splits
             // into 12, 34 and 5, which fill the low, middle and high byte to give 0x053412.
             EXPECT_EQ(s.colorMainlistFont, 0x1E1E1Eu);
             EXPECT_EQ(s.colorJTFlistCurrentIndex, 0x053412u);
         }},
        {"[colors]\nprogressbarEdge=00FF00\nprogressbarCenter=0000FF\npanelleftFont=010203\n"
         "panelrightFont=040506\nprogressbarBack=070809\npanelBack=0A0B0C\n",
         [](const WindowSettings& s) {
             // progressbarEdge feeds the first and third bar colours and progressbarCenter the
             // second; panelleftFont and panelrightFont map to infoFont and infoDerFont.
             EXPECT_EQ(s.progressBarFirst, 0x00FF00u);
             EXPECT_EQ(s.progressBarThird, 0x00FF00u);
             EXPECT_EQ(s.progressBarSecond, 0xFF0000u);
             EXPECT_EQ(s.infoFont, 0x030201u);
             EXPECT_EQ(s.infoDerFont, 0x060504u);
             EXPECT_EQ(s.progressBack, 0x090807u);
             EXPECT_EQ(s.panelBack, 0x0C0B0Au);
         }},
    };
    // The trace prints the ini text of a failing case, because the lambdas carry nothing that
    // identifies the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        c.expect(readText(dir, c.ini));
    }
}

// The window's size bounds apply as the size is read: the default of "left"
// centres the bounded width, and no stored value overflows the arithmetic.
TEST(ReadConfig, StoredSizesAreBoundedBeforeTheDefaultLeftUsesThem) {
    testsupport::TempDir dir;
    // Minimum 122 x 70, maximum 1024 x 768.
    const SizeBounds bounds{{122, 70}, {1024, 768}};
    struct Case {
        const char* position;
        // Width INT_MAX is cut to 1024, so left = 512 - 512 = 0. Width 0 rises to 122, so left =
        // 512 - 61 = 451. $80000000 wraps to INT_MIN and rises to 70. An explicit left of INT_MIN
        // and top of INT_MAX pass through unbounded. Top keeps 384 whatever the height.
        int width, height, left, top;
    } cases[] = {
        {"width=2147483647\nheight=0x7FFFFFFF\n", 1024, 768, 0, 384},
        {"width=0\nheight=-5\n", 122, 70, 512 - 61, 384},
        {"width=-2147483648\nheight=$80000000\nleft=-2147483648\ntop=2147483647\n", 122, 70,
         INT_MIN, INT_MAX},
        {"width=400\nheight=150\nleft=100\ntop=120\n", 400, 150, 100, 120},
    };
    for (const Case& c : cases) {
        testsupport::writeFile(dir / "tarvena.ini", std::string("[position]\n") + c.position);
        WindowSettings s;
        // Only this read passes bounds; the other reads here pass none.
        ReadConfig(IniFile(qpath(dir / "tarvena.ini")), 1024, 768, s, bounds);
        EXPECT_EQ(s.width, c.width) << c.position;
        EXPECT_EQ(s.height, c.height) << c.position;
        EXPECT_EQ(s.left, c.left) << c.position;
        EXPECT_EQ(s.top, c.top) << c.position;
    }
}

// The failure at mainlistBackcolorEven leaves the earlier position, font and Odd colour as read.
// The later colours are not taken from defaults1024x768.
TEST(ReadConfig, ABadColourStopsAtItsKeyAndKeepsWhatCameBefore) {
    testsupport::TempDir dir;
    WindowSettings s;
    try {
        s = readText(dir, "[position]\nleft=10\ntop=20\nwidth=400\nheight=300\n"
                          "[main]\nfont=Tahoma\n"
                          "[colors]\nmainlistBackcolorOdd=112233\nmainlistBackcolorEven=zz\n");
        FAIL() << "no error";
    } catch (const TarvenaError& e) {
        // The message names "$", not "zz". A colour's pairs are converted from the last pair back,
        // so for "zz" the empty third pair fails first.
        EXPECT_EQ(e.text(), u"'$' is not a valid integer value"_qs);
    }
    // readText's settings are lost with the throw: read again into a visible one.
    IniFile ini(qpath(dir / "tarvena.ini"));
    EXPECT_THROW(ReadConfig(ini, 1024, 768, s), TarvenaError);

    WindowSettings expected; // the designed values, then what was read before the failure
    expected.left = 10;
    expected.top = 20;
    expected.width = 400;
    expected.height = 300;
    expected.fontName = u"Tahoma"_qs;
    // The file's 112233 stored with its bytes reversed.
    expected.colorMainlistBackOdd = 0x332211;
    EXPECT_EQ(s, expected);
    // The failed key and every key after it stay 0, not the 0x1E1E1E and 0x46C846 that a complete
    // read would give.
    EXPECT_EQ(s.colorMainlistBackEven, 0u);
    EXPECT_EQ(s.colorJTFlistCurrentIndex, 0u);
    EXPECT_EQ(s.panelBack, WindowSettings().panelBack);
    EXPECT_EQ(s.infoFont, 0x808080u); // the designed grey, not a value from the file
}

// Each message names the pair that failed first, counting from the end. So 00GGHH reports HH, not
// GG; an empty value reports "$"; and #80000 splits into #8, 00 and 00, so only #8 fails.
TEST(ReadConfig, ColourErrorsNameTheFailingPair) {
    testsupport::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"mainlistFont=\n", "'$' is not a valid integer value"},
        {"mainlistFont=GG0000\n", "'$GG' is not a valid integer value"},
        {"mainlistFont=00GGHH\n", "'$HH' is not a valid integer value"},
        {"progressbarCenter=#80000\n", "'$#8' is not a valid integer value"},
    };
    for (auto [line, message] : cases) {
        WindowSettings s;
        testsupport::writeFile(dir / "tarvena.ini", std::string("[colors]\n") + line);
        try {
            ReadConfig(IniFile(qpath(dir / "tarvena.ini")), 1024, 768, s);
            ADD_FAILURE() << "no error for " << line;
        } catch (const TarvenaError& e) {
            EXPECT_EQ(e.text(), QLatin1String(message)) << line;
        }
    }
}

// Reading a missing file and then writing gives the default file. Its keys come in a fixed order,
// four in position, four in main and twelve in colors, with a blank line between sections. Colours
// are in file byte order, so progressBarFirst 0x0000FF appears as FF0000.
TEST(WriteConfig, ANewFileHoldsTheTwentyKeysInOrder) {
    testsupport::TempDir dir;
    IniFile ini(qpath(dir / "tarvena.ini"));
    WindowSettings s;
    // The read fills s with the screen-dependent defaults that WriteConfig then stores.
    ReadConfig(ini, 1024, 768, s);
    WriteConfig(ini, s);
    EXPECT_EQ(testsupport::readFile(dir / "tarvena.ini"), "[position]\n"
                                                          "top=384\n"
                                                          "left=349\n"
                                                          "height=129\n"
                                                          "width=326\n"
                                                          "\n"
                                                          "[main]\n"
                                                          "font=MS Sans Serif\n"
                                                          "replayGain=off\n"
                                                          "replayGainPreamp=0\n"
                                                          "replayGainUntagged=0\n"
                                                          "\n"
                                                          "[colors]\n"
                                                          "mainlistBackcolorOdd=000000\n"
                                                          "mainlistBackcolorEven=1E1E1E\n"
                                                          "mainlistBackcolorHighlight=808080\n"
                                                          "panelBack=000000\n"
                                                          "mainlistFont=969696\n"
                                                          "mainlistCurrentIndex=C83232\n"
                                                          "JTFlistCurrentIndex=46C846\n"
                                                          "panelleftFont=808080\n"
                                                          "panelrightFont=808080\n"
                                                          "progressbarBack=000000\n"
                                                          "progressbarEdge=FF0000\n"
                                                          "progressbarCenter=800000\n");
}

// A hand-edited CRLF file keeps its comment, the spelling of its section names, unknown keys and
// foreign sections. Existing keys keep their own spelling but lose the spaces around "=", and
// their hex is written in upper case.
TEST(WriteConfig, RoundTripKeepsAHandWrittenFile) {
    testsupport::TempDir dir;
    const std::string handWritten = "; my colours, edited by hand\r\n"
                                    "[Colors]\r\n"
                                    "MAINLISTFONT = ff8000\r\n"
                                    "mainlistBackcolorEven=1E1E1E\r\n"
                                    "myOwnKey=keep\r\n"
                                    "\r\n"
                                    "[plugins]\r\n"
                                    "x=1\r\n"
                                    "[position]\r\n"
                                    "left=-50\r\n"
                                    "top=100\r\n";
    testsupport::writeFile(dir / "tarvena.ini", handWritten);
    IniFile ini(qpath(dir / "tarvena.ini"));
    WindowSettings s;
    ReadConfig(ini, 1024, 768, s);
    s.width = 400; // the user resized the window

    // Edited while the program runs: the close keeps the new line.
    testsupport::writeFile(dir / "tarvena.ini", handWritten + "; added later\r\n");
    // The written file contains the line added after ReadConfig, so the write works on the file as
    // it is now, not on the copy read earlier.
    WriteConfig(ini, s);
    // Missing keys go after the last key line of their section: after myOwnKey and before the
    // blank line, and after top=100 and before the later comment. The absent [main] section is
    // appended at the end after a blank line, with CRLF line ends.
    EXPECT_EQ(testsupport::readFile(dir / "tarvena.ini"), "; my colours, edited by hand\r\n"
                                                          "[Colors]\r\n"
                                                          "MAINLISTFONT=FF8000\r\n"
                                                          "mainlistBackcolorEven=1E1E1E\r\n"
                                                          "myOwnKey=keep\r\n"
                                                          "mainlistBackcolorOdd=000000\r\n"
                                                          "mainlistBackcolorHighlight=808080\r\n"
                                                          "panelBack=000000\r\n"
                                                          "mainlistCurrentIndex=C83232\r\n"
                                                          "JTFlistCurrentIndex=46C846\r\n"
                                                          "panelleftFont=808080\r\n"
                                                          "panelrightFont=808080\r\n"
                                                          "progressbarBack=000000\r\n"
                                                          "progressbarEdge=FF0000\r\n"
                                                          "progressbarCenter=800000\r\n"
                                                          "\r\n"
                                                          "[plugins]\r\n"
                                                          "x=1\r\n"
                                                          "[position]\r\n"
                                                          "left=-50\r\n"
                                                          "top=100\r\n"
                                                          "height=129\r\n"
                                                          "width=400\r\n"
                                                          "; added later\r\n"
                                                          "\r\n"
                                                          "[main]\r\n"
                                                          "font=MS Sans Serif\r\n"
                                                          "replayGain=off\r\n"
                                                          "replayGainPreamp=0\r\n"
                                                          "replayGainUntagged=0\r\n");
    // Rereading the written file gives back the same settings, including width 400 and left -50.
    WindowSettings again;
    ReadConfig(IniFile(qpath(dir / "tarvena.ini")), 1024, 768, again);
    EXPECT_EQ(again, s);
}

TEST(WriteConfig, AnUnwritableTargetFailsWithThePath) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "tarvena.ini"); // root can write anywhere else
    IniFile ini(qpath(dir / "tarvena.ini"));
    WindowSettings s;
    // Reading a path that is a folder raises no error; only the write fails.
    ReadConfig(ini, 1024, 768, s);
    try {
        WriteConfig(ini, s);
        FAIL() << "no error";
    } catch (const TarvenaError& e) {
        EXPECT_EQ(e.text(), u"Unable to write to "_qs + qpath(dir / "tarvena.ini"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "tarvena.ini"));
}

// If the executable's folder takes files, tarvena.ini goes beside the executable, with an
// extension such as .bin replaced. Otherwise it goes to <home>/tarvena/tarvena.ini.
TEST(SettingsFilePath, BesideTheExecutableOrInTheUserConfigFolder) {
    testsupport::TempDir dir;
    const QString home = qpath(dir / "config");
    const QString fallback = home + u"/tarvena/tarvena.ini"_qs;
    struct Case {
        QString executable;
        QString expected;
    };
    const Case cases[] = {
        {qpath(dir / "tarvena"), qpath(dir / "tarvena.ini")},
        {qpath(dir / "tarvena.bin"), qpath(dir / "tarvena.ini")},
        {u"/proc/tarvena"_qs, fallback},             // a folder that takes no files, even for root
        {qpath(dir / "gone" / "tarvena"), fallback}, // a folder that is not there
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsFilePath(c.executable, home), c.expected) << c.executable.toStdString();
}

// Only an absolute XDG_CONFIG_HOME is used; a relative or unset one gives the home folder's
// .config. The old value is restored only if it existed, so an unset variable stays unset.
TEST(SettingsFilePath, UserConfigFolderFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(userConfigHome(), u"/srv/cfg"_qs);
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1); // not absolute: ignored
    EXPECT_EQ(userConfigHome(), QDir::homePath() + u"/.config"_qs);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(userConfigHome(), QDir::homePath() + u"/.config"_qs);
    if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

} // namespace
} // namespace tarvena
