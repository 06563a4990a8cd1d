// The readers of typed settings values, checked against plain reference
// versions of their rules: integers (decimal, "$"/"0x" hexadecimal) and colours
// ("RRGGBB" pairs, blue read first). Also colour -> text -> colour.
#include "color_codec.h"
#include "fuzz_check.h"
#include "ini_file.h"
#include "tarvena_error.h"

#include <cstdint>
#include <optional>

using namespace tarvena;

namespace {

// A digit's value in `base`: letters of either case count from 10, so 'f' gives 15; nullopt when
// the value is not below the base, as for 'g' in base 16.
std::optional<int> digitOf(QChar c, int base) {
    const char16_t u = c.unicode();
    int d = -1;
    if (u >= '0' && u <= '9')
        d = u - '0';
    else if (u >= 'a' && u <= 'z')
        d = u - 'a' + 10;
    else if (u >= 'A' && u <= 'Z')
        d = u - 'A' + 10;
    if (d < 0 || d >= base) return std::nullopt;
    return d;
}

// The reference integer rule: leading blanks and tabs, at most one sign, then "$" or "0x"/"0X" for
// base 16. Any other character, or no digits at all, gives `fallback`.
int referenceInt(const QString& text, int fallback) {
    QString t = text;
    while (t.startsWith(u' ') || t.startsWith(u'\t'))
        t.remove(0, 1);
    bool negative = false;
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t[0] == u'-';
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(u'$')) {
        base = 16;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"))) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty()) return fallback;
    // Capping above 2^40 keeps the product from overflowing however many digits follow; any value
    // that large is out of range in both bases.
    __int128 magnitude = 0;
    for (QChar c : t) {
        const std::optional<int> d = digitOf(c, base);
        if (!d) return fallback;
        magnitude = magnitude * base + *d;
        if (magnitude > (__int128(1) << 40)) return fallback;
    }
    // Base 16 accepts any 32-bit pattern and wraps: "$FFFFFFFF" and "-$1" both give -1. Decimal
    // must fit int32: "2147483648" gives the fallback, while "-2147483648" gives INT32_MIN.
    if (base == 16) {
        if (magnitude > 0xFFFFFFFF) return fallback;
        const auto bits = std::uint32_t(magnitude);
        return int(negative ? 0u - bits : bits);
    }
    const __int128 value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return fallback;
    return int(value);
}

// nullopt where the reader throws.
std::optional<Color> referenceColor(const QString& text) {
    Color parts[3] = {};
    // Pair 2 (characters 4 and 5) is read first and lands in bits 16 to 23, so "0000FF" gives
    // 0xFF0000; a pair cut short to one character is read as a single digit.
    for (int pair : {2, 1, 0}) {
        const QString digits = text.mid(pair * 2, 2);
        if (digits.isEmpty()) return std::nullopt;
        Color v = 0;
        for (QChar c : digits) {
            const std::optional<int> d = digitOf(c, 16);
            if (!d) return std::nullopt;
            v = v * 16 + Color(*d);
        }
        parts[pair] = v;
    }
    return parts[0] | parts[1] << 8 | parts[2] << 16;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // Latin-1 gives the short texts that matter ("$FF", "-12"); UTF-16 the rest.
    const QString latin1 =
        QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& text : {latin1, unitsOf(data, size)}) {
        // Two different fallbacks expose a reader that fails where the reference succeeds but
        // happens to hit one fallback value.
        FUZZ_CHECK(parseProfileInt(text, 12345) == referenceInt(text, 12345));
        FUZZ_CHECK(parseProfileInt(text, -7) == referenceInt(text, -7));

        // A TarvenaError from the reader becomes nullopt, matching the reference's nullopt.
        std::optional<Color> got;
        try {
            got = HexRGBToColor(text);
        } catch (const TarvenaError&) {
        }
        FUZZ_CHECK(got == referenceColor(text));
        if (got) FUZZ_CHECK(HexRGBToColor(ColorToHexRGB(*got)) == *got);
    }
    if (size >= 4) {
        Color c = 0;
        // The first four bytes, big-endian, make a full 32-bit value; the text must drop the top
        // byte, and int(c) must come back unchanged from both decimal and "$" hexadecimal.
        for (int i = 0; i < 4; ++i)
            c = c << 8 | data[i];
        const QString text = ColorToHexRGB(c);
        FUZZ_CHECK(text.size() == 6 && HexRGBToColor(text) == (c & 0xFFFFFF));
        FUZZ_CHECK(parseProfileInt(QString::number(int(c)), 0) == int(c));
        FUZZ_CHECK(parseProfileInt(u'$' + QString::number(c, 16), 0) == int(c));
    }
    return 0;
}
