/*
 * Converts a Color, with red in its low byte, to six uppercase hex digits with red first, and back
 * again. Parsing reads three two-character pairs, ignores anything after the sixth character and
 * accepts a short last pair. It throws TarvenaError quoting the first bad pair after '$', checking
 * blue, then green, then red. A stride of colours must survive the round trip, and the QRgb
 * conversions are checked at compile time.
 */
#include "color_codec.h"
#include "tarvena_error.h"

#include <gtest/gtest.h>

namespace tarvena {
namespace {

TEST(ColorToHexRGB, WritesRedGreenBlueAsUppercasePairs) {
    const std::pair<Color, const char*> cases[] = {
        {0x3232C8, "C83232"}, {0x000000, "000000"}, {0x0A0B0C, "0C0B0A"},
        {0xFFFFFF, "FFFFFF"}, {0x0080FF, "FF8000"}, {0xAB123456, "563412"}, // top byte ignored
    };
    for (auto [color, text] : cases)
        EXPECT_EQ(ColorToHexRGB(color), QLatin1String(text));
}

TEST(HexRGBToColor, ConvertsPairsRedFirst) {
    const std::pair<const char*, Color> cases[] = {
        {"C83232", 0x3232C8}, {"ff8000", 0x0080FF}, {"1E1E1E7", 0x1E1E1E},  {"12345", 0x053412},
        {"000000", 0},        {"FfFfFf", 0xFFFFFF}, {"1E1E1Ezz", 0x1E1E1E},
    };
    for (auto [text, color] : cases)
        EXPECT_EQ(HexRGBToColor(QString::fromLatin1(text)), color) << text;
}

TEST(HexRGBToColor, ReportsTheBluePairFirst) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "'$' is not a valid integer value"},
        {"1234", "'$' is not a valid integer value"},
        {"GG0000", "'$GG' is not a valid integer value"},
        {"00GGHH", "'$HH' is not a valid integer value"},
        {"GGHH00", "'$HH' is not a valid integer value"},
        {"00 000", "'$ 0' is not a valid integer value"},
        {"0000-1", "'$-1' is not a valid integer value"},
        {"0000x1", "'$x1' is not a valid integer value"},
    };
    for (auto [text, message] : cases) {
        try {
            HexRGBToColor(QString::fromLatin1(text));
            ADD_FAILURE() << "no error for \"" << text << '"';
        } catch (const TarvenaError& e) {
            EXPECT_EQ(e.text(), QLatin1String(message)) << text;
        }
    }
}

TEST(ColorCodec, EveryColourSurvivesTheRoundTrip) {
    // Steps of 0x010203 change all three bytes at once across the range instead of trying every
    // colour.
    for (Color c = 0; c < 0x1000000; c += 0x010203)
        ASSERT_EQ(HexRGBToColor(ColorToHexRGB(c)), c);
    // toQRgb swaps red and blue and sets the top byte to FF; fromQRgb swaps them back and drops
    // the top byte.
    static_assert(toQRgb(0x0080FF) == 0xFFFF8000u && fromQRgb(0xFFFF8000u) == 0x0080FF);
}

} // namespace
} // namespace tarvena
