// Stop, pause and resume with fades, and seeking by a press on the bar.
#include "player.h"

#include <QThread>

namespace tarvena {

void Player::TarvenaDetener() {
    opener_.cancel(); // an open under way is superseded too
    openingShown_.stop();
    BASS_ChannelStop(StreamHandle);
    BASS_StreamFree(StreamHandle);
    BASS_MusicFree(StreamHandle);
    liveChannel_ = 0;
    view_.setProgress(0);
    showInfo(QStringLiteral("<info>"));
    emit changed();
}

void Player::TarvenaPausar() {
    if (Paused) {
        BASS_ChannelPlay(StreamHandle, 0);
        Paused = false;
        BASS_ChannelSlideAttributes(StreamHandle, -1, 100, -101, 300);
        emit changed();
        return;
    }
    // The fade ends at 5, not 0, and the channel keeps that level while paused.
    BASS_ChannelSlideAttributes(StreamHandle, -1, 5, -101, 300);
    QThread::msleep(305);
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
    const float lengthSeconds = BASS_ChannelBytes2Seconds(StreamHandle, length);
    if (!(lengthSeconds >= 0) || lengthSeconds > 2147483647.f) return;
    const std::int64_t target = std::int64_t(std::int32_t(lengthSeconds)) * percent / 100;
    if (BASS_ChannelSetPosition(StreamHandle,
                                BASS_ChannelSeconds2Bytes(StreamHandle, float(target))))
        emit seeked();
    ActualizarGUI();
}

} // namespace tarvena
