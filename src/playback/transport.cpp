// Stop, pause and resume with fades, and seeking by a press on the bar.
#include "player.h"

#include "channel_time.h"

#include <QThread>

namespace tarvena {
namespace {

constexpr int kPauseVolume = 5;       // the fade's end: the channel keeps it while paused
constexpr DWORD kPauseFadeMs = 300;   // the fade down at a pause and up at a resume
constexpr int kPauseFadeWaitMs = 305; // the pause lands once the fade has been heard

} // namespace

void Player::TarvenaDetener() {
    opener_.cancel(); // an open under way is superseded too
    discardPrepared();
    openingShown_.stop();
    noteLeaving();
    releaseCurrent();
    view_.setProgress(0);
    showInfo(QStringLiteral("<info>"));
    emit changed();
}

void Player::TarvenaPausar() {
    if (Paused) {
        BASS_ChannelPlay(StreamHandle, 0);
        Paused = false;
        BASS_ChannelSlideAttributes(StreamHandle, kKeepFrequency, 100, kKeepPan, kPauseFadeMs);
        emit changed();
        return;
    }
    // The fade ends at 5, not 0, and the channel keeps that level while paused.
    BASS_ChannelSlideAttributes(StreamHandle, kKeepFrequency, kPauseVolume, kKeepPan, kPauseFadeMs);
    if (waitForFade)
        waitForFade(kPauseFadeWaitMs);
    else
        QThread::msleep(kPauseFadeWaitMs);
    BASS_ChannelPause(StreamHandle);
    Paused = true;
    emit changed();
}

void Player::progresoALMouseDown(int x, int barWidth) {
    if (BASS_ChannelIsActive(StreamHandle) != BASS_ACTIVE_PLAYING) return;
    if (barWidth <= 0) return;
    const QWORD length = BASS_ChannelGetLength(StreamHandle);
    if (length == BASS_NO_POSITION || length == 0) return; // nothing to seek in (a live stream)
    // The 2 is always added: a press at the left edge seeks to 2 %.
    const std::int64_t percent = std::int64_t(x) * 100 / barWidth + 2;
    const auto lengthSeconds = channelSeconds(StreamHandle, length);
    if (!lengthSeconds || *lengthSeconds > 2147483647) return;
    const std::int64_t target = std::int64_t(std::int32_t(*lengthSeconds)) * percent / 100;
    if (BASS_ChannelSetPosition(StreamHandle, channelBytes(StreamHandle, double(target))))
        emit seeked();
    ActualizarGUI();
}

} // namespace tarvena
