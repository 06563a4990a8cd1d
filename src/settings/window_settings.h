// The window's geometry, list font and colours as the settings file carries
// them, and ReadConfig / WriteConfig between that file and the window.
#pragma once

#include "color_codec.h"
#include "ini_file.h"

#include <QSize>
#include <QString>

#include <climits>

namespace tarvena {

// What the window applies after ReadConfig and fills in before WriteConfig.
// The initial values are the window's designed ones; the six list colour
// variables are zero (black) until ReadConfig sets them.
struct WindowSettings {
    // The window's outer rectangle in screen pixels, frame and title bar
    // included (the client area is that less the frame the window manager
    // draws), also as the settings file stores it.
    int left = 0;
    int top = 0;
    int width = 326;
    int height = 129;
    QString fontName = QStringLiteral("MS Sans Serif"); // face of lista_tnt and lista_tntJTF
    // ReplayGain: "off", "track", "album" or "auto" (a missing or unknown value
    // reads as "off"); the pre-amplification of tagged files and the gain of
    // untagged ones, in dB.
    QString replayGain = QStringLiteral("off");
    double replayGainPreamp = 0;
    double replayGainUntagged = 0;

    Color colorMainlistBackOdd = 0;
    Color colorMainlistBackEven = 0;
    Color colorMainlistBackHighlight = 0;
    Color colorMainlistFont = 0;
    Color colorMainlistCurrentIndex = 0;
    Color colorJTFlistCurrentIndex = 0;

    Color listBack = 0x000000;          // background of lista_tnt and lista_tntJTF
    Color panelBack = 0x000000;         // Panel1
    Color infoFont = 0x808080;          // label info
    Color infoDerFont = 0x808080;       // label info_der
    Color progressBack = 0x000000;      // progresoAL, unfilled part
    Color progressBarFirst = 0x0000FF;  // progresoAL gradient: left end (red)
    Color progressBarSecond = 0x000080; // middle (maroon)
    Color progressBarThird = 0x0000FF;  // right end

    bool operator==(const WindowSettings&) const = default;
};

// The outer sizes the window can take. A stored width or height outside them
// is brought inside, as the window itself would: the default of "left" then
// uses the bounded width.
struct SizeBounds {
    QSize minimum{INT_MIN, INT_MIN};
    QSize maximum{INT_MAX, INT_MAX};
};

// Reads every key in the fixed order and applies it to `s` at once. The
// defaults of "top" and "left" come from the primary screen's size. A colour
// value that does not convert throws TarvenaError from HexRGBToColor; `s` then
// holds what was applied up to that key, and nothing after it.
void ReadConfig(const IniFile& ini, int screenWidth, int screenHeight, WindowSettings& s,
                const SizeBounds& bounds = {});

// Reads the file again (keeping what was edited since), writes the 20 keys in
// the fixed order and saves atomically. Throws TarvenaError "Unable to write
// to <path>"; the file on disk is then unchanged.
void WriteConfig(IniFile& ini, const WindowSettings& s);

} // namespace tarvena
