/*
 * Converts colours between the 0x00BBGGRR integer and the six-digit text the settings file stores.
 * convertPair reads one two-character slot, and HexRGBToColor builds the colour from the three
 * slots.
 */
#include "color_codec.h"

#include "tarvena_error.h"

namespace tarvena {

namespace {

// One pair of the colour text behind a "$": one or two hexadecimal digits.
Color convertPair(QStringView text, qsizetype from) {
    // A slot that starts past the end is empty, and a slot at the last character holds one digit,
    // so "C8323" gives blue 3.
    QStringView pair = from < text.size()
                           ? text.sliced(from).first(qMin<qsizetype>(2, text.size() - from))
                           : QStringView();
    bool ok = !pair.isEmpty();
    Color value = 0;
    for (QChar c : pair) {
        const char16_t u = c.unicode();
        int d = (u >= u'0' && u <= u'9')   ? u - u'0'
                : (u >= u'a' && u <= u'f') ? u - u'a' + 10
                : (u >= u'A' && u <= u'F') ? u - u'A' + 10
                                           : -1;
        if (d < 0) ok = false;
        // A bad digit adds 0 but clears ok, so the whole pair, as written, goes into the error
        // message.
        value = value * 16 + static_cast<Color>(d < 0 ? 0 : d);
    }
    if (!ok) throw TarvenaError(QStringLiteral("'$%1' is not a valid integer value").arg(pair));
    return value;
}

} // namespace

QString ColorToHexRGB(Color color) {
    auto hex2 = [](Color v) {
        return QStringLiteral("%1").arg(v & 0xFFu, 2, 16, QLatin1Char('0'));
    };
    return (hex2(color) + hex2(color >> 8) + hex2(color >> 16)).toUpper();
}

Color HexRGBToColor(QStringView text) {
    const Color blue = convertPair(text, 4);
    const Color green = convertPair(text, 2);
    const Color red = convertPair(text, 0);
    // For "C83232": red 0xC8 = 200, green and blue 0x32 = 50, so 200 + 12800 + 3276800 =
    // 0x003232C8.
    return red + green * 256 + blue * 65536;
}

} // namespace tarvena
