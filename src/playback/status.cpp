// The status display: time, size and bit rate on the left, counter and volume on
// the right, the share played in the bar.
#include "player.h"

#include "channel_time.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarvena {

QString FormatSeconds(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const std::int64_t s = seconds % 60;
    std::int64_t m = seconds / 60;
    const std::int64_t h = m / 60;
    m -= h * 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}

QString formatGeneral3(double value) {
    if (!std::isfinite(value)) return QStringLiteral("?");
    if (value == 0) return QStringLiteral("0");
    // Rounded to three significant digits by the C library: "d.dde±x", whatever the locale.
    char buf[32];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 2);
    const char digits[3] = {buf[0], buf[2], buf[3]};
    const char* exponentText = std::find(buf, res.ptr, 'e') + 1;
    if (*exponentText == '+') ++exponentText;
    int exponent = 0;
    std::from_chars(exponentText, res.ptr, exponent);
    int used = 3; // significant digits without trailing zeros
    while (used > 1 && digits[used - 1] == '0')
        --used;

    const QString point = QLocale::system().decimalPoint();
    QString out = value < 0 ? QStringLiteral("-") : QString();
    if (exponent >= 3 || exponent < -4) {
        out += QLatin1Char(digits[0]);
        if (used > 1) out += point + QLatin1String(digits + 1, used - 1);
        out += QLatin1Char('E');
        if (exponent < 0) out += QLatin1Char('-');
        out += QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
    } else if (exponent >= 0) {
        out += QLatin1String(digits, exponent + 1);
        if (used > exponent + 1)
            out += point + QLatin1String(digits + exponent + 1, used - exponent - 1);
    } else {
        out += QLatin1Char('0') + point + QString(-exponent - 1, QLatin1Char('0')) +
               QLatin1String(digits, used);
    }
    return out;
}

namespace {

// Whole seconds of a byte count of `channel`; 0 where the engine gives no usable time.
std::int64_t wholeSeconds(DWORD channel, QWORD bytes) {
    return static_cast<std::int64_t>(channelSeconds(channel, bytes).value_or(0));
}

} // namespace

void Player::ActualizarGUI() {
    // A channel released (and perhaps not yet freed) shows nothing, as a freed one.
    const QWORD position =
        StreamHandle == releasedHandle_ ? BASS_NO_POSITION : BASS_ChannelGetPosition(StreamHandle);
    if (position != BASS_NO_POSITION) {
        const QWORD length = BASS_ChannelGetLength(StreamHandle);
        // A channel without a length (a live stream) shows "?" as its length and an
        // empty bar rather than dividing by zero.
        const bool hasLength = length != BASS_NO_POSITION && length > 0;
        if (hasLength) {
            const double percent =
                double(std::int64_t(position)) / double(std::int64_t(length)) * 100;
            view_.setProgress(percent >= 0 && percent < 1000 ? int(percent) : -1);
        } else {
            view_.setProgress(0);
        }
        TimeText =
            FormatSeconds(wholeSeconds(StreamHandle, position)) + QStringLiteral(" / ") +
            (hasLength ? FormatSeconds(wholeSeconds(StreamHandle, length)) : QStringLiteral("?"));
        showInfo(TimeText + QStringLiteral(" | ") + SizeText + QStringLiteral(" | ") + BitrateText +
                 QStringLiteral("kbps"));
    }
    // A stream's title changes as it plays.
    if (liveChannel_ != 0 && liveChannel_ == StreamHandle && IsStreamUrl(entry_)) {
        const QString title = channelTag(StreamHandle, BASS_TAG_STREAM_TITLE);
        if (title != streamTitle_) {
            streamTitle_ = title;
            view_.setTrayHint(trayHintFor(entry_, streamTitle_));
        }
    }
    const int volume = BASS_GetVolume();
    VolumeText = volume > 0 ? QStringLiteral("vol%1").arg(volume) : QStringLiteral("mudo/mute");
    view_.setInfoDerText(QStringLiteral("item ") + playlist_.ItemCounterText +
                         QStringLiteral(" | ") + VolumeText);
    emit changed();
}

} // namespace tarvena
