// Playback: opening entries by kind, skipping those that fail, advancing at a
// track's end, stop / pause / seek, and the status texts.
#pragma once

#include "engine.h"
#include "opener.h"
#include "playlist.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace tarvena {

// What playback shows; the main window implements it (tests use a recorder).
class PlayerView {
public:
    virtual ~PlayerView() = default;
    virtual void setInfoText(const QString& text) = 0;    // left status label `info`
    virtual void setInfoDerText(const QString& text) = 0; // right status label `info_der`
    virtual void setProgress(int percent) = 0; // `progresoAL`; ignores values outside 0..100
    virtual void setTrayHint(const QString& hint) = 0;
    virtual void
    selectAndRepaintPlaylist(int index) = 0; // select entry `index` of `lista_tnt`, repaint now
    virtual void repaintJumpList() = 0;      // repaint `lista_tntJTF` now
    // An error raised by work the player started on its own (the advance at a
    // track's end); show it as the error report. Errors of direct calls are thrown.
    virtual void reportError(const QString& text) = 0;
};

class ReplayGain;

// What the player tells a memory of positions (ResumeKeeper), and asks of it.
class PlaybackMemory {
public:
    virtual ~PlaybackMemory() = default;
    // Where `entry`, just opened, starts in seconds (0: at its start).
    // `replay`: it is the entry whose channel was open (played again).
    virtual double startAt(const QString& entry, double lengthSeconds, bool replay) = 0;
    // The channel of `entry` is about to be released at `seconds`.
    virtual void leaving(const QString& entry, double seconds, double lengthSeconds) = 0;
};

inline constexpr const char* kCaption = "tarvena 1.40 - by Dovrel";
// The tray hint while an entry plays: this, CR LF, then the entry.
inline constexpr const char* kTrayHintHead = "tarvena 1.40 - by Dovrel [engine:bass.dll]";

// Entry kinds: 0 none, 1 MP3 / Ogg Vorbis / WAV and moreAudioKinds(), 2 WMA.
int IsAudioFileName(const QString& entry);
bool IsStreamUrl(const QString& entry);
// "m:ss" or "h:mm:ss"; negative counts show as 0:00.
QString FormatSeconds(std::int64_t seconds);
// Tag `tag` (BASS_TAG_*) of `channel`; empty when it has none.
QString channelTag(HSTREAM channel, DWORD tag);
// The tray hint for an entry: the head, CR LF, then a stream's title when it
// sent one, else the entry.
QString trayHintFor(const QString& entry, const QString& streamTitle);
// General format with 3 significant digits, as "4.53", "12.3", "1.24E03".
QString formatGeneral3(double value);
// Size in bytes of a local file (64-bit), -1 when there is none.
std::int64_t GetFileSize(const QString& fileName);
// `SizeText` for a size in bytes: megabytes of 2^20 in formatGeneral3 and " MB";
// "? MB" for a size below 0 (none known).
QString formatSizeText(std::int64_t bytes);
// `BitrateText` from the size of the data and the length in seconds: the average
// kilobits per second, rounded; "?" when either is unknown or zero.
QString formatBitrateText(DWORD dataBytes, float seconds);

class Player : public QObject {
    Q_OBJECT
public:
    Player(Playlist& playlist, PlayerView& view, QObject* parent = nullptr);
    ~Player() override;

    // Plays entry `index`, or the first entry after it that opens, up to LastIndex.
    // Throws TarvenaError "List index out of bounds (%d)" for a position outside the list.
    // Releases what plays at once; the entries are opened on a worker, and the
    // current entry, the views and the status change when one has opened.
    void PlayItem(int index);
    // One attempt: releases what plays and starts opening `entry` (position
    // `index`) on the worker. False when the entry cannot be opened at all.
    bool OpenAndPlay(int index, int kind, bool isStream, const QString& entry);
    // An open is under way (started by PlayItem, not yet played or given up).
    bool opening() const { return opener_.busy(); }
    // The position being opened while opening(), else CurrentIndex.
    int targetIndex() const;
    // Drops an open under way (a stop, a cleared list): its channel is released unheard.
    void cancelOpen();
    // How long an open runs before the status line says so.
    static constexpr int kOpeningShownAfterMs = 150;
    // How long before the current entry's end the next one is opened and
    // linked to follow it without a gap.
    static constexpr int kPrepareAheadMs = 5000;
    // The next entry is being opened ahead, or is open and linked.
    bool preparingNext() const { return preparer_.busy(); }
    HSTREAM preparedNext() const { return prepared_.handle; }

    void TarvenaDetener(); // stop: release the channel, bar back to 0, "<info>"
    void TarvenaPausar();  // pause with a fade down, or resume with a fade up (the Paused flag)
    // A press on the progress bar at `x` pixels of a bar `barWidth` wide.
    void progresoALMouseDown(int x, int barWidth);
    void ActualizarGUI(); // refresh the status texts and the bar

    // How the pause waits for its fade to be heard: the thread sleeps. A test
    // on the stepped output plays that long instead.
    std::function<void(int ms)> waitForFade;

    HSTREAM StreamHandle = 0;
    bool Paused = false;
    QString SizeText, BitrateText, TimeText, VolumeText;

    // The engine's end callback (any thread): hands the end of `channel` to the
    // Player registered under `user` on its own thread, and does nothing else.
    static void TrackEndSync(HSYNC sync, DWORD channel, DWORD data, DWORD user);
    // The user value this player binds with its end syncs.
    DWORD syncUser() const { return syncUser_; }
    // The entry opened last (also after it stopped); empty before the first.
    const QString& currentEntry() const { return entry_; }
    // StreamHandle while it is open, 0 once released.
    HSTREAM openChannel() const { return liveChannel_; }
    void setMemory(PlaybackMemory* memory) { memory_ = memory; }
    // Gives each channel opened from now on its ReplayGain (none: played as it
    // is). `replayGain` outlives the player: its open workers ask it.
    void setReplayGain(ReplayGain* replayGain) { replayGain_ = replayGain; }

signals:
    // Emitted on the UI thread after a track end has been handled (acted on or
    // dropped as stale).
    void trackEndHandled();
    // The position jumped: a seek by any command or by a press on the bar.
    void seeked();
    // What playback shows may have changed (state, entry, volume, status
    // refresh); listeners compare for themselves.
    void changed();

protected:
    bool event(QEvent* e) override; // takes the ends TrackEndSync posts

private:
    void onTrackEnd(DWORD channel); // UI thread; drops ends of channels no longer current
    // The worker's answer for the open wanted now.
    void takeOverOpened(const EntryOpener::Result& opened);
    // `opened` (playing, or about to) becomes the current entry: the handle,
    // the selection, the counter, the status and the tray hint.
    void makeCurrent(const EntryOpener::Result& opened);
    // Moves `opened`, not yet heard, to where memory_ says its entry was left.
    // `replay`: it is the entry whose channel was open (played again).
    void startWhereLeft(const EntryOpener::Result& opened, bool replay);
    // Starts opening the next entry once the current one is near its end (once per channel).
    void prepareIfEnding();
    // Opens ahead the first entry from `index` on that may be (no radio stream).
    void prepareFrom(int index);
    void takePrepared(const EntryOpener::Result& opened);
    // Frees the entry opened ahead, or drops its open; it is heard no more.
    void discardPrepared();
    // The list changed: keeps the entry opened ahead only while it is still next.
    void checkPrepared();
    // Stops the current channel and frees it on the worker.
    void releaseCurrent();
    // What the open workers are asked for entry `index`.
    EntryOpener::Request request(int index, int kind, bool isStream, const QString& entry) const;
    // Tries the entries from `index` on, up to LastIndex, until one is opening.
    void openFrom(int index);
    void openGivenUp();
    void showInfo(const QString& text);
    // Runs `work`, showing an error it raises as the error report.
    template <class Work> void reporting(Work&& work);
    void noteLeaving(); // tells memory_ where the open channel is released

    Playlist& playlist_;
    PlayerView& view_;
    EntryOpener opener_;
    HSTREAM releasedHandle_ = 0; // the channel releaseCurrent() gave up last
    // The entry after the current one, opened ahead on a worker of its own and
    // linked to follow it; the current one's end hands over to it.
    EntryOpener preparer_;
    EntryOpener::Result prepared_;
    QTimer prepareTimer_;
    DWORD preparedFor_ = 0; // the channel whose next entry was sought
    // The current position then, and the entries after it up to the one
    // opened ahead (those passed over included).
    int preparedAfter_ = -1;
    QStringList preparedPath_;
    QTimer openingShown_;         // shows "opening" once an open takes a while
    QString infoShown_;           // the left status label as the player last set it
    bool openingOnLabel_ = false; // it shows an open under way instead
    DWORD syncUser_ = 0;
    DWORD liveChannel_ = 0; // StreamHandle while it is open, 0 once released
    QString entry_;         // what StreamHandle plays
    QString streamTitle_;   // its stream title as the tray hint shows it
    PlaybackMemory* memory_ = nullptr;
    bool replay_ = false; // the open under way is of the entry that was open
    ReplayGain* replayGain_ = nullptr;
};

} // namespace tarvena
