// Entry kinds, the file size, and the texts of the status display.
#include "fixtures.h"
#include "player.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <filesystem>
#include <fstream>

using namespace tarvena;

namespace {

// Each case pairs an entry text with the kind IsAudioFileName should return and whether
// IsStreamUrl should call it a stream; names with no audio ending, such as "mp3.txt" or the empty
// string, expect kind 0.
struct KindCase {
    const char* entry;
    int kind;
    bool stream;
};

// The ending is matched without regard to case. An mp3 name needs no dot ("song_mp3" is kind 1),
// but the other kinds do ("song_flac" is 0). The stream check only looks at the beginning, so
// "ftpsongs.mp3" counts as a stream while "/home/http/a.mp3" does not.
TEST(EntryKind, ByEndingAndBeginningIgnoringCase) {
    const KindCase cases[] = {
        {"D:\\Music\\Song.MP3", 1, false},
        {"/music/a.ogg", 1, false},
        {"/music/a.WaV", 1, false},
        {"a.Wma", 2, false},
        {"D:\\Music\\song.FLAC", 1, false},
        {"/m/a.opus", 1, false},
        {"/m/a.oga", 1, false},
        {"/m/a.M4a", 1, false},
        {"/m/a.m4b", 1, false},
        {"/m/a.aac", 1, false},
        {"/m/a.aif", 1, false},
        {"/m/a.AIFF", 1, false},
        {"/m/a.wv", 1, false},
        {"/m/a.ape", 1, false},
        {"/m/a.mpc", 1, false},
        {"/m/song_flac", 0, false}, // the new kinds need their dot
        {"/m/a.m4v", 0, false},
        {"/m/a.flac.txt", 0, false},
        {"https://x/a.opus", 1, true},
        {"/music/song_mp3", 1, false}, // no dot needed
        {"/music/mp3.txt", 0, false},
        {"", 0, false},
        {"HTTP://radio.example/live", 0, true},
        {"http://x/y.mp3", 1, true},
        {"mms://x/y.wma", 2, true},
        {"mmsh://x/y", 0, true},
        {"ftpsongs.mp3", 1, true}, // a relative name that begins like an address
        {"FTP://x/a.ogg", 1, true},
        {"/home/http/a.mp3", 1, false},
        {"Música/ÜBER.Mp3", 1, false},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(IsAudioFileName(QString::fromUtf8(c.entry)), c.kind) << c.entry;
        EXPECT_EQ(IsStreamUrl(QString::fromUtf8(c.entry)), c.stream) << c.entry;
    }
}

// Below an hour the text is minutes and two-digit seconds; from 3600 an hours field is added (3725
// → "1:02:05"). Hours have no upper limit, and any negative count gives "0:00".
TEST(StatusTexts, FormatSeconds) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0:00"},     {5, "0:05"},       {65, "1:05"},         {600, "10:00"},
        {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},    {36000, "10:00:00"},
        {-1, "0:00"},    {-3725, "0:00"},   {360000, "100:00:00"}};
    for (auto [seconds, text] : cases)
        EXPECT_EQ(FormatSeconds(seconds), text) << seconds;
}

// Three significant digits in general form. At 1000 or more the text switches to an exponent with
// a sign and two digits, and 999.6 rounds up to "1E03". Small values such as 0.0001 stay in fixed
// form, while 0.00001234 becomes "1.23E-05".
TEST(StatusTexts, GeneralFormatWithThreeSignificantDigits) {
    // The decimal point comes from the system locale, so the expected texts hold on any locale the
    // tests run under.
    const QString p = QLocale::system().decimalPoint();
    const std::pair<double, QString> cases[] = {{4.5299, "4" + p + "53"},
                                                {12.34, "12" + p + "3"},
                                                {123.4, "123"},
                                                {0.5, "0" + p + "5"},
                                                {0, "0"},
                                                {1239.78, "1" + p + "24E03"},
                                                {999.4, "999"},
                                                {999.6, "1E03"},
                                                {1000, "1E03"},
                                                {12000, "1" + p + "2E04"},
                                                {0.1234, "0" + p + "123"},
                                                {0.0001, "0" + p + "0001"},
                                                {0.00001234, "1" + p + "23E-05"},
                                                {4.0, "4"},
                                                {-4.5299, "-4" + p + "53"},
                                                {1.0 / 1048576, "9" + p + "54E-07"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(formatGeneral3(value), text) << value;
}

// Bytes are divided by 1048576 and formatted in three significant digits: 4750000 / 1048576 ≈
// 4.53, 1048576 gives "1", and 5 GiB gives 5120 → "5.12E03". A negative size shows "?".
TEST(StatusTexts, SizeTextInMegabytes) {
    const QString p = QLocale::system().decimalPoint();
    const std::pair<std::int64_t, QString> cases[] = {
        {4750000, "4" + p + "53 MB"},
        {1300000000, "1" + p + "24E03 MB"},
        {0, "0 MB"},
        {1048576, "1 MB"},
        {5LL << 30, "5" + p + "12E03 MB"}, // beyond 32 bits
        {-1, "? MB"}};                     // stream addresses, missing files
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatSizeText(bytes), text) << bytes;
}

// The figure is bytes × 8 / seconds / 1000. For example, 4000000 × 8 / 250 = 128000 gives "128",
// and 705644 × 8 / 4 ≈ 1411288 gives "1411". 1000 bytes over 250 s comes to 32 bit/s, which shows
// as "0".
TEST(StatusTexts, BitrateTextAverageKilobits) {
    EXPECT_EQ(formatBitrateText(4000000, 250.f), "128");
    EXPECT_EQ(formatBitrateText(705644, 4.f), "1411");
    EXPECT_EQ(formatBitrateText(1000, 250.f), "0");
    // No size, no length, a failed size read: no division by zero, no nonsense figure.
    EXPECT_EQ(formatBitrateText(0, 250.f), "?");
    EXPECT_EQ(formatBitrateText(4000000, 0.f), "?");
    EXPECT_EQ(formatBitrateText(4000000, -1.f), "?");
    // 0xFFFFFFFF is treated as a failed size read and gives "?" rather than a bitrate.
    EXPECT_EQ(formatBitrateText(0xFFFFFFFFu, 250.f), "?");
    EXPECT_EQ(formatBitrateText(4000000, 1e-30f), "?");
}

// resize_file grows the file to 5 GiB without writing the data, which checks that sizes past 32
// bits come back whole. Both a missing file and a stream address give -1.
TEST(FileSize, SixtyFourBitsAndMinusOneForNoFile) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "a.mp3", std::string(4321, 'x'));
    EXPECT_EQ(GetFileSize(QString::fromStdString((dir / "a.mp3").string())), 4321);
    std::filesystem::resize_file(dir / "a.mp3", 5LL << 30); // sparse
    EXPECT_EQ(GetFileSize(QString::fromStdString((dir / "a.mp3").string())), 5LL << 30);
    EXPECT_EQ(GetFileSize(QString::fromStdString((dir / "none.mp3").string())), -1);
    EXPECT_EQ(GetFileSize("http://radio.example/live.mp3"), -1);
}

} // namespace
