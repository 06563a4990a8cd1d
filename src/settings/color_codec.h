// Colours as the settings file and the drawing code hold them: 32 bits, red in
// the lowest byte, green in the next, blue in the third (0x00BBGGRR).
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>

namespace tarvena {

using Color = std::uint32_t;

// Six uppercase hexadecimal digits, red first ("C83232"); the top byte is ignored.
QString ColorToHexRGB(Color color);

// Pairs of characters 1-2 (red), 3-4 (green) and 5-6 (blue), each one or two
// hexadecimal digits; characters after the sixth are ignored. Blue is
// converted first, then green, then red; the first bad pair throws TarvenaError
// "'$<pair>' is not a valid integer value" ("'$' is not a valid integer value"
// for a missing pair, so anything shorter than five characters fails).
Color HexRGBToColor(QStringView text);

// To and from Qt's 0xAARRGGBB form (QRgb), fully opaque.
constexpr std::uint32_t toQRgb(Color c) {
    return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
constexpr Color fromQRgb(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16);
}

} // namespace tarvena
