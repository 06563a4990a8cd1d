// The status display: time, size and bit rate on the left, counter and volume on
// the right, the share played in the bar.
#include "player.h"

#include <QLocale>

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
    // Three significant digits, rounded: "d.dde±x" in the C locale.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 2);
    const std::string_view text(buf, res.ptr);
    const bool negative = text.front() == '-';
    const std::string_view mantissa = text.substr(negative ? 1 : 0, 4); // d.dd
    const std::string digits{mantissa[0], mantissa[2], mantissa[3]};
    const char* exponentText = text.data() + text.find('e') + 1;
    if (*exponentText == '+') ++exponentText;
    int exponent = 0;
    std::from_chars(exponentText, text.data() + text.size(), exponent);

    const QString point = QLocale::system().decimalPoint();
    QString out = negative ? QStringLiteral("-") : QString();
    const auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        return s;
    };
    if (exponent >= 3 || exponent < -4) {
        const std::string fraction = trimmed(digits.substr(1));
        out += QLatin1Char(digits[0]);
        if (!fraction.empty()) out += point + QString::fromLatin1(fraction);
        out += QLatin1Char('E') + (exponent < 0 ? QStringLiteral("-") : QString()) +
               QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
        return out;
    }
    std::string whole, fraction;
    if (exponent >= 0) {
        whole = digits.substr(0, std::size_t(exponent) + 1);
        fraction = digits.substr(std::size_t(exponent) + 1);
    } else {
        whole = "0";
        fraction = std::string(std::size_t(-exponent - 1), '0') + digits;
    }
    fraction = trimmed(fraction);
    out += QString::fromLatin1(whole);
    if (!fraction.empty()) out += point + QString::fromLatin1(fraction);
    return out;
}

namespace {

// Whole seconds of a byte count of `channel`; 0 where the engine gives no usable time.
std::int64_t wholeSeconds(DWORD channel, QWORD bytes) {
    const float seconds = BASS_ChannelBytes2Seconds(channel, bytes);
    if (!(seconds >= 0) || seconds > 1e12f) return 0;
    return static_cast<std::int64_t>(seconds);
}

} // namespace

void Player::ActualizarGUI() {
    const QWORD position = BASS_ChannelGetPosition(StreamHandle);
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
        view_.setInfoText(TimeText + QStringLiteral(" | ") + SizeText + QStringLiteral(" | ") +
                          BitrateText + QStringLiteral("kbps"));
    }
    const int volume = BASS_GetVolume();
    VolumeText = volume > 0 ? QStringLiteral("vol%1").arg(volume) : QStringLiteral("mudo/mute");
    view_.setInfoDerText(QStringLiteral("item ") + playlist_.ItemCounterText +
                         QStringLiteral(" | ") + VolumeText);
}

} // namespace tarvena
