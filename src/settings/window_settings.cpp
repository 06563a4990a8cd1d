/*
 * Moves window settings between an IniFile and a WindowSettings. ReadConfig reads the position,
 * main and colors keys with their defaults and applies the size bounds. WriteConfig reloads the
 * file, writes the same keys and saves. Colours go through the hex codec, and dB values through a
 * locale-free decimal.
 */
#include "window_settings.h"

#include <algorithm>

namespace tarvena {

namespace {

// Section names. The document matches them ignoring case, so "[Position]" in the file works as
// well.
const QString kPosition = QStringLiteral("position");
const QString kMain = QStringLiteral("main");
const QString kColors = QStringLiteral("colors");

Color readColor(const IniFile& ini, const char* key, const char* defaultHex) {
    return HexRGBToColor(
        ini.ReadString(kColors, QString::fromLatin1(key), QString::fromLatin1(defaultHex)));
}

void writeColor(IniFile& ini, const char* key, Color c) {
    ini.WriteString(kColors, QString::fromLatin1(key), ColorToHexRGB(c));
}

// A decimal in dB, written without the locale; anything else, or a figure no
// one would set, reads as 0.
double readDecibels(const IniFile& ini, QStringView key) {
    bool ok = false;
    const double value = ini.ReadString(kMain, key, QStringLiteral("0")).trimmed().toDouble(&ok);
    return ok && value >= -60 && value <= 24 ? value : 0;
}

} // namespace

void ReadConfig(const IniFile& ini, int screenWidth, int screenHeight, WindowSettings& s,
                const SizeBounds& bounds) {
    // std::max keeps hi at least lo, as std::clamp requires, so when the maximum is below the
    // minimum the minimum wins. The default bounds clamp nothing.
    const auto bounded = [](int v, int lo, int hi) { return std::clamp(v, lo, std::max(lo, hi)); };
    s.height = bounded(ini.ReadInteger(kPosition, u"height", 129), bounds.minimum.height(),
                       bounds.maximum.height());
    s.width = bounded(ini.ReadInteger(kPosition, u"width", 326), bounds.minimum.width(),
                      bounds.maximum.width());
    s.top = ini.ReadInteger(kPosition, u"top", screenHeight / 2);
    // Uses the bounded width: on a 1920-wide screen with width 326, left is 960 - 163 = 797. top
    // defaults to mid-height, not to a centred window.
    s.left = ini.ReadInteger(kPosition, u"left", screenWidth / 2 - s.width / 2);

    s.fontName = ini.ReadString(kMain, u"font", QStringLiteral("MS Sans Serif"));
    s.replayGain = ini.ReadString(kMain, u"replayGain", QStringLiteral("off"));
    const char* const modes[] = {"off", "track", "album", "auto"};
    // The match is case-sensitive, so "Track" falls back to "off".
    if (std::none_of(std::begin(modes), std::end(modes),
                     [&](const char* mode) { return s.replayGain == QLatin1String(mode); }))
        s.replayGain = QStringLiteral("off");
    s.replayGainPreamp = readDecibels(ini, u"replayGainPreamp");
    s.replayGainUntagged = readDecibels(ini, u"replayGainUntagged");

    s.colorMainlistBackOdd = readColor(ini, "mainlistBackcolorOdd", "000000");
    s.colorMainlistBackEven = readColor(ini, "mainlistBackcolorEven", "1E1E1E");
    s.colorMainlistBackHighlight = readColor(ini, "mainlistBackcolorHighlight", "808080");
    s.panelBack = readColor(ini, "panelBack", "000000");
    // listBack and progressBarThird are copies with no keys of their own, so WriteConfig writes
    // neither.
    s.listBack = s.colorMainlistBackOdd;
    s.colorMainlistFont = readColor(ini, "mainlistFont", "969696");
    s.colorMainlistCurrentIndex = readColor(ini, "mainlistCurrentIndex", "C83232");
    s.colorJTFlistCurrentIndex = readColor(ini, "JTFlistCurrentIndex", "46C846");
    s.infoFont = readColor(ini, "panelleftFont", "808080");
    s.infoDerFont = readColor(ini, "panelrightFont", "808080");
    s.progressBack = readColor(ini, "progressbarBack", "000000");
    s.progressBarFirst = readColor(ini, "progressbarEdge", "FF0000");
    s.progressBarSecond = readColor(ini, "progressbarCenter", "800000");
    s.progressBarThird = s.progressBarFirst;
}

void WriteConfig(IniFile& ini, const WindowSettings& s) {
    // Reloading first keeps keys edited in the file since it was read. A file that cannot be read
    // throws here, before anything is written.
    ini.reload();
    ini.WriteInteger(kPosition, u"top", s.top);
    ini.WriteInteger(kPosition, u"left", s.left);
    ini.WriteInteger(kPosition, u"height", s.height);
    ini.WriteInteger(kPosition, u"width", s.width);

    ini.WriteString(kMain, u"font", s.fontName);
    ini.WriteString(kMain, u"replayGain", s.replayGain);
    // QString::number prints up to six significant digits without the locale, and readDecibels
    // reads that form back.
    ini.WriteString(kMain, u"replayGainPreamp", QString::number(s.replayGainPreamp));
    ini.WriteString(kMain, u"replayGainUntagged", QString::number(s.replayGainUntagged));

    // ColorToHexRGB drops the top byte, so only the three colour bytes survive a save.
    writeColor(ini, "mainlistBackcolorOdd", s.colorMainlistBackOdd);
    writeColor(ini, "mainlistBackcolorEven", s.colorMainlistBackEven);
    writeColor(ini, "mainlistBackcolorHighlight", s.colorMainlistBackHighlight);
    writeColor(ini, "panelBack", s.panelBack);
    writeColor(ini, "mainlistFont", s.colorMainlistFont);
    writeColor(ini, "mainlistCurrentIndex", s.colorMainlistCurrentIndex);
    writeColor(ini, "JTFlistCurrentIndex", s.colorJTFlistCurrentIndex);
    writeColor(ini, "panelleftFont", s.infoFont);
    writeColor(ini, "panelrightFont", s.infoDerFont);
    writeColor(ini, "progressbarBack", s.progressBack);
    writeColor(ini, "progressbarEdge", s.progressBarFirst);
    writeColor(ini, "progressbarCenter", s.progressBarSecond);
    ini.save();
}

} // namespace tarvena
